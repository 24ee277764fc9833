/*
 * Runs the start, update and stop sequence shared by the backends. Start launches the thread and
 * waits until the backend's run signals ready. Update and SetEnabled store bindings before waking
 * that thread to register them.
 */
#include "core/hotkey_thread.h"

#include <future>
#include <utility>

namespace mivra {

HotkeyThread::HotkeyThread(const HotkeyKeys& keys, platform::HotkeyCallbacks callbacks)
    : bindings_(keys), callbacks_(std::move(callbacks)) {}

void HotkeyThread::Start() {
    // A second Start does nothing while the thread exists.
    if (thread_.joinable()) return;
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // The promise moves into the lambda, and run's single call to ready releases Start after the
    // first registration attempt.
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run([&ready] { ready.set_value(); }); });
    started.wait();
}

void HotkeyThread::Update(const HotkeyKeys& keys) {
    bindings_.update(keys);
    // The values are stored before the wake, so the woken thread reads the new bindings.
    wakeForChange();
}

void HotkeyThread::SetEnabled(bool enabled) {
    bindings_.setEnabled(enabled);
    wakeForChange();
}

void HotkeyThread::stop() {
    if (!thread_.joinable()) return;
    requestStop();
    thread_.join();
}

void HotkeyThread::fire(size_t index) const {
    if (index >= kHotkeyCount) return;
    // A callback that tests false is skipped. The index is checked above, so at() does not throw
    // here.
    if (const auto& callback = callbacks_.at(index)) callback();
}

}  // namespace mivra
