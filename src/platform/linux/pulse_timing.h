// Where a captured packet lies on the wall clock, from what PulseAudio tells
// of a record stream: kept apart from the stream so every case can be played
// through without a server.
#pragma once

#include <cstdint>
#include <optional>

namespace mivra::platform::linux_backend {

// The server's last timing report on the stream, in 100-ns ticks.
struct timingReport {
    int64_t stamp = 0;   // wall clock when the report was current
    int64_t queued = 0;  // the stream's queue then, less what has been read since; may be 0 or less
};

// The stream's own clock (its frame count) tied to the wall clock.
struct streamClock {
    uint32_t rate = 0;
    uint64_t framesRead = 0;  // before the packet about to be read
    bool anchored = false;
    int64_t anchorTicks = 0;
    uint64_t anchorFrames = 0;
    // The first packets are read at firstSeen; until the wall clock has moved
    // on by the resync step from there, the anchor is not settled and the
    // packets wait to be written.
    bool settled = false;
    int64_t firstSeen = 0;
    // Packets have seemed late by more than the resync step since the wall
    // clock stood at lateSince, by lateLeast at the least.
    bool lateSeen = false;
    int64_t lateSince = 0;
    int64_t lateLeast = 0;
};

// The stream's clock is trusted between packets; only a jump beyond this
// (a suspended device, lost data) moves its packets on the wall clock, and
// only once it has lasted this long on the wall clock too.
inline constexpr int64_t kResyncTicks = 1'000'000;  // 100 ms

// The wall-clock time of the first frame of the packet about to be read.
// now: the wall clock; readable: the data waiting on this side; report:
// a recent timing report, if there is one.
int64_t packetTime(int64_t now, int64_t readable, std::optional<timingReport> report, streamClock& c);

// The wall-clock time of a frame of the stream by its clock, also of one
// read before the anchor was last set.
int64_t frameTime(const streamClock& c, uint64_t frame);

}  // namespace mivra::platform::linux_backend
