#include "platform/linux/pulse_timing.h"

#include "core/pcm_writer.h"

namespace mivra::platform::linux_backend {

int64_t packetTime(int64_t now, int64_t readable, std::optional<timingReport> report, streamClock& c) {
    // The report says when the server had written how much into the queue;
    // the frame about to be read lies as far before that as was still
    // queued. A report with nothing left queued was made before this frame
    // existed and says nothing of it. Without one, the data waiting here is
    // what is known.
    const int64_t measured = report && report->queued > 0 ? report->stamp - report->queued : now - readable;
    if (!c.anchored) {
        c.anchored = true;
        c.firstSeen = now;
        c.anchorTicks = measured;
        c.anchorFrames = c.framesRead;
        return measured;
    }
    const int64_t byClock = frameTime(c, c.framesRead);
    if (!c.settled) {
        // The first packet may have been read in a burst too, and the
        // silence written before it cannot be taken back: the least of the
        // estimates seen while the wall clock moves on is the anchor.
        if (measured < byClock) {
            c.anchorTicks = measured;
            c.anchorFrames = c.framesRead;
        }
        c.settled = now - c.firstSeen >= kResyncTicks;
        return frameTime(c, c.framesRead);
    }
    // Both estimates can only err late (what the server still holds or is
    // sending is not seen here), and by much after this thread was kept from
    // running: the data queued meanwhile is then read in one burst, each
    // packet seemingly as old as only what is waiting here, so every packet
    // of the burst looks late and they all agree. Only a lateness that lasts
    // while the wall clock moves on is a real gap, and the least of it seen
    // meanwhile is the closest to the truth.
    const int64_t lateness = measured - byClock;
    const bool late = lateness > kResyncTicks;
    const bool early = -lateness > kResyncTicks;
    if (!late) {
        c.lateSeen = false;
    } else if (!c.lateSeen) {
        c.lateSeen = true;
        c.lateSince = now;
        c.lateLeast = lateness;
    } else if (lateness < c.lateLeast) {
        c.lateLeast = lateness;
    }
    if (early) {
        c.anchorTicks = measured;
        c.anchorFrames = c.framesRead;
        return measured;
    }
    if (late && now - c.lateSince >= kResyncTicks) {
        c.lateSeen = false;
        c.anchorTicks = byClock + c.lateLeast;
        c.anchorFrames = c.framesRead;
        return c.anchorTicks;
    }
    return byClock;
}

int64_t frameTime(const streamClock& c, uint64_t frame) {
    const int64_t frames = static_cast<int64_t>(frame - c.anchorFrames);
    return c.anchorTicks + frames * kTicksPerSecond / static_cast<int64_t>(c.rate);
}

}  // namespace mivra::platform::linux_backend
