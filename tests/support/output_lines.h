// A child's standard output, kept so that a test can wait for the lines it
// prints (an address, a port) as they come. Any thread; must outlive the
// processes that write to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mivra::testing {

class OutputLines {
public:
    // For ProcessStreams::onStdout.
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view bytes) {
            std::lock_guard lock(mu_);
            text_.append(bytes);
            cv_.notify_all();
        };
    }
    // The next line, without its end, once it has come within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [this] { return text_.find('\n') != std::string::npos; })) return std::nullopt;
        const size_t end = text_.find('\n');
        std::string line = text_.substr(0, end);
        text_.erase(0, end + 1);
        return line;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
};

}  // namespace mivra::testing
