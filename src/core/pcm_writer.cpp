/*
 * Keeps one sound source's PCM file aligned with the wall clock. fillBeforePacket works out how
 * much silence a gap needs, packet writes that padding and then the packet's frames (or zeros in
 * their place), and finish pads up to the end time before closing. Every byte goes through put,
 * which batches writes into buf_, while zeros reuses the shared silence_ block. open must succeed
 * first, because put drops data while the file is closed.
 */
#include "core/pcm_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/utf8_path.h"

namespace mivra {

namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr uint32_t kSilenceFrames = 2048;

}  // namespace

packetFill fillBeforePacket(int64_t at, uint64_t frames, bool silent, bool hasData, uint64_t written, int64_t start,
                            uint32_t rate) {
    packetFill f;
    f.zeros = silent || !hasData;
    // An empty packet, or one stamped at or before start, gets no padding.
    if (frames == 0 || at - start <= 0) return f;
    // Example: at - start = 5,000,000 ticks (0.5 s) at 48000 Hz gives want 24000, so with 20000
    // frames written the pad is 4000.
    const uint64_t want = static_cast<uint64_t>(at - start) * rate / kTicksPerSecond;
    if (written < want) f.pad = std::min<uint64_t>(want - written, uint64_t{rate} * 60);
    return f;
}

pcmWriter::pcmWriter(uint32_t rate, uint32_t bytesPerFrame)
    : rate_(rate), frameBytes_(bytesPerFrame), silence_(size_t{bytesPerFrame} * kSilenceFrames) {}

Status pcmWriter::open(const std::string& path) {
    errno = 0;
    out_.open(utf8ToPath(path), std::ios::binary | std::ios::trunc);
    if (!out_) {
        const int e = errno ? errno : EIO;
        return Error{std::generic_category().message(e)};
    }
    buf_.resize(kBufferBytes);
    return {};
}

void pcmWriter::packet(int64_t at, int64_t now, int64_t start, const uint8_t* data, uint64_t frames, bool silent) {
    // A device without timestamps is placed at `now`.
    if (at <= 0) at = now;
    const packetFill f = fillBeforePacket(at, frames, silent, data != nullptr, written_, start, rate_);
    zeros(f.pad * frameBytes_);
    written_ += f.pad;
    if (f.zeros) {
        zeros(frames * frameBytes_);
    } else {
        put(data, static_cast<size_t>(frames * frameBytes_));
    }
    written_ += frames;
}

void pcmWriter::finish(int64_t now, int64_t start) {
    // A device that never delivered leaves the file empty, so the recording
    // is muxed without that source.
    if (written_ > 0 && now - start > 0) {
        // Same frame count as fillBeforePacket, but with no one-minute cap.
        const uint64_t want = static_cast<uint64_t>(now - start) * rate_ / kTicksPerSecond;
        if (written_ < want) {
            zeros((want - written_) * frameBytes_);
            written_ = want;
        }
    }
    flush();
    out_.close();
}

void pcmWriter::put(const uint8_t* data, size_t n) {
    if (!out_.is_open()) return;
    // Flushing first keeps the bytes in order when a large chunk bypasses the buffer below.
    if (used_ + n > buf_.size()) flush();
    if (n >= buf_.size()) {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        return;
    }
    std::memcpy(buf_.data() + used_, data, n);
    used_ += n;
}

void pcmWriter::zeros(uint64_t bytes) {
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, silence_.size()));
        put(silence_.data(), n);
        bytes -= n;
    }
}

void pcmWriter::flush() {
    if (used_ > 0 && out_.is_open())
        out_.write(reinterpret_cast<const char*>(buf_.data()), static_cast<std::streamsize>(used_));
    used_ = 0;
}

}  // namespace mivra
