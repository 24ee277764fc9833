// The way back to the UI thread for work running elsewhere (background
// tasks, window threads, timers): a post goes to the main window's loop while
// the gate is open, and is dropped once the program has shut it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/backend.h"

namespace mivra {

// Any thread. Shared with every task and window that may post after the
// feature that started it is gone; Shut waits for a post under way.
class UiGate {
public:
    void Open(platform::MainWindow& mw) {
        std::lock_guard lock(mu_);
        mw_ = &mw;
    }
    void Shut() {
        std::lock_guard lock(mu_);
        mw_ = nullptr;
    }
    void Post(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        if (mw_) mw_->Post(std::move(fn));
    }

private:
    std::mutex mu_;
    platform::MainWindow* mw_ = nullptr;
};

// Posts fn through the gate at `at`, from a thread that only sleeps (the main
// loops of both backends have no timer the features can reach); nothing
// runs when no thread can be made, which every caller can live without.
void PostAt(std::shared_ptr<UiGate> gate, std::chrono::steady_clock::time_point at, std::function<void()> fn);

}  // namespace mivra
