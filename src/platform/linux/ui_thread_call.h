// Work that must run on the thread that owns GTK, asked for from any thread
// with a bounded wait whose outcome is the truth: a failure reported to the
// caller means the work has not run and never will.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/result.h"

namespace mivra::platform::linux_backend {

class UiThreadCaller {
public:
    // The thread that makes the caller is taken as the UI thread.
    UiThreadCaller() = default;

    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

    // On the UI thread the work runs at once. Any other thread queues it on
    // the UI thread's main loop (never runs it itself, even while that loop
    // is not running) and waits up to `wait`; if the work has not started by
    // then it is withdrawn and `timedOut` is returned. Work that has started
    // is waited for to its end.
    Status call(std::function<Status()> work, std::chrono::milliseconds wait, const Error& timedOut) const;

private:
    std::thread::id uiThread_ = std::this_thread::get_id();
};

}  // namespace mivra::platform::linux_backend
