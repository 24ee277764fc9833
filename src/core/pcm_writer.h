// The PCM file of a sound source follows the wall clock: frame k stands for
// k / rate seconds after the capture started. Where the device delivered
// nothing (loopback delivers no packets while nothing plays) silence is
// written before the next packet, up to that packet's own time.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/result.h"

namespace mivra {

// Clock readings in 100-ns units; what matters is that packet and start
// times come from the same clock.
inline constexpr int64_t kTicksPerSecond = 10'000'000;

struct packetFill {
    uint64_t pad = 0;    // frames of silence to write before the packet
    bool zeros = false;  // write the packet itself as silence

    bool operator==(const packetFill&) const = default;
};

// What to write for a packet of `frames` frames whose first frame was taken
// at `at`, when `written` frames are already in a file whose first frame
// stands for `start`. A gap is filled with at most one minute per packet;
// later packets go on filling.
packetFill fillBeforePacket(int64_t at, uint64_t frames, bool silent, bool hasData, uint64_t written, int64_t start,
                            uint32_t rate);

// The file, written through a 1 MiB buffer, with silence from one buffer of
// 2048 frames, so a packet costs no allocation.
class pcmWriter {
public:
    pcmWriter(uint32_t rate, uint32_t bytesPerFrame);
    // Creates or truncates the file.
    Status open(const std::string& path);
    // A packet as the device delivered it; `at` 0 or negative means the
    // device gave no time, and `now` stands in. Write errors are not
    // examined: the capture goes on.
    void packet(int64_t at, int64_t now, int64_t start, const uint8_t* data, uint64_t frames, bool silent);
    // Fills the file up to `now` (a device that went quiet or away at the
    // end must not leave the sound shorter than the picture, which the mux
    // would cut to its length) unless nothing was ever delivered, then
    // flushes and closes it.
    void finish(int64_t now, int64_t start);

    uint64_t written() const { return written_; }

private:
    void put(const uint8_t* data, size_t n);
    void zeros(uint64_t bytes);
    void flush();

    const uint32_t rate_;
    const uint32_t frameBytes_;
    std::ofstream out_;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
    std::vector<uint8_t> silence_;
    uint64_t written_ = 0;
};

}  // namespace mivra
