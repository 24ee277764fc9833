// The head of a recording FFmpeg's standard error, from which the moment its
// first video frame was taken is read back to line the sound up with it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mivra {

class ffmpegLog {
public:
    using Clock = std::chrono::system_clock;
    // Only this much of the start is kept: the lines that matter come first,
    // and the progress lines that follow for the whole recording cost
    // nothing once it is full.
    static constexpr size_t kHeadLimit = 16384;

    explicit ffmpegLog(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // The sink for the process's standard error (any thread); takes every
    // byte and never fails, so it returns the full count.
    size_t Write(std::string_view bytes);

    // When the first frame was taken: FFmpeg's own "start: " time when it is
    // within 5 seconds of the moment the input was seen to open, else that
    // moment; nothing when the input never opened.
    std::optional<Clock::time_point> videoStart();

private:
    void scan();

    std::mutex mu_;
    std::string head_;
    Clock::time_point openedAt_{};  // zero until "Input #0" is seen
    double startUnix_ = 0;          // 0 until a positive "start: " is read
    std::function<Clock::time_point()> now_;
};

}  // namespace mivra
