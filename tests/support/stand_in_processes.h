// Stand-ins for a started tool (FFmpeg) whose work is done by the test.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/process.h"

namespace mivra::testing {

// Ends at once with `code`.
class ExitedProcess : public platform::Process {
public:
    explicit ExitedProcess(int code) : code_(code) {}
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {}
    int Wait() override { return code_; }

private:
    int code_;
};

// Works until it is killed.
class EndlessProcess : public platform::Process {
public:
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {
        std::lock_guard lock(mu_);
        killed_ = true;
        cv_.notify_all();
    }
    int Wait() override {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return killed_; });
        return -1;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool killed_ = false;
};

}  // namespace mivra::testing
