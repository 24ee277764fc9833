/*
 * Keeps the first bytes of a process's standard error under one lock and reads two facts from
 * them: the clock reading at the write that first makes "Input #0" appear, and the number after
 * the first "start: ". Write appends and rescans until the head reaches kHeadLimit, then only
 * counts the bytes it drops. videoStart joins the two facts, taking the parsed time only when it
 * lies close to the observed opening.
 */
#include "core/ffmpeg_log.h"

#include <charconv>
#include <cmath>

namespace mivra {

size_t ffmpegLog::Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    // The limit is checked before appending, so the head can pass it by up to one write: 16000
    // bytes held plus a 1000-byte write leaves 17000.
    if (head_.size() < kHeadLimit) {
        head_.append(bytes);
        // The whole head is searched again on each write, so a marker split across two writes is
        // still found.
        scan();
    }
    return bytes.size();
}

void ffmpegLog::scan() {
    // The time is taken when the text arrives, not read from it. The default time_point stands for
    // "not seen yet", so only the first sighting is kept.
    if (openedAt_ == Clock::time_point{} && head_.find("Input #0") != std::string::npos) openedAt_ = now_();
    if (startUnix_ != 0) return;
    static constexpr std::string_view marker = "start: ";
    const size_t at = head_.find(marker);
    if (at == std::string::npos) return;
    const size_t begin = at + marker.size();
    size_t end = begin;
    while (end < head_.size() && ((head_[end] >= '0' && head_[end] <= '9') || head_[end] == '.')) ++end;
    // An empty or malformed run leaves startUnix at 0 and the next write
    // reads the same first occurrence again.
    double value = 0;
    const char* first = head_.data() + begin;
    const char* last = head_.data() + end;
    // The fixed format takes digits and one decimal point only, with no sign or exponent.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    // The run must be used up entirely: "12.3.4" stops at the second dot, so ptr != last and the
    // value is refused.
    if (first != last && ec == std::errc() && ptr == last) startUnix_ = value;
}

std::optional<ffmpegLog::Clock::time_point> ffmpegLog::videoStart() {
    std::lock_guard lock(mu_);
    if (openedAt_ == Clock::time_point{}) return std::nullopt;
    if (startUnix_ > 0) {
        double whole = 0;
        // Whole seconds and the fraction are converted apart, so the seconds stay exact. For
        // example, 1700000000.25 gives 1700000000 s plus 250000000 ns.
        const double fraction = std::modf(startUnix_, &whole);
        const auto start = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(static_cast<int64_t>(whole)) +
            std::chrono::nanoseconds(static_cast<int64_t>(fraction * 1e9))));
        // The distance either way, so a start before or after the opening counts alike.
        const auto apart = start > openedAt_ ? start - openedAt_ : openedAt_ - start;
        // A start 3 s away from the opening is used. One 6 s away falls back to openedAt_.
        if (apart < std::chrono::seconds(5)) return start;
    }
    return openedAt_;
}

}  // namespace mivra
