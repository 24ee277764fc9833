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
    const int64_t byClock =
        c.anchorTicks + static_cast<int64_t>((c.framesRead - c.anchorFrames) * kTicksPerSecond / c.rate);
    // Both estimates can only err late (what the server still holds or is
    // sending is not seen here), so one packet that seems late is not
    // believed: the clock moves on when the next one agrees, as after a
    // real gap, and not for a moment's delay in the reports.
    const bool late = c.anchored && measured - byClock > kResyncTicks;
    const bool early = c.anchored && byClock - measured > kResyncTicks;
    const bool confirmed = late && c.lateBefore;
    c.lateBefore = late && !confirmed;
    if (!c.anchored || confirmed || early) {
        c.anchored = true;
        c.anchorTicks = measured;
        c.anchorFrames = c.framesRead;
        return measured;
    }
    return byClock;
}

}  // namespace mivra::platform::linux_backend
