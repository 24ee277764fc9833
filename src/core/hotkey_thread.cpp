#include "core/hotkey_thread.h"

#include <future>
#include <utility>

namespace mivra {

HotkeyThread::HotkeyThread(const std::string& screenshotKeys, const std::string& videoKeys,
                           platform::HotkeyCallbacks callbacks)
    : bindings_(screenshotKeys, videoKeys), callbacks_(std::move(callbacks)) {}

void HotkeyThread::Start() {
    if (thread_.joinable()) return;
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run([&ready] { ready.set_value(); }); });
    started.wait();
}

void HotkeyThread::Update(const std::string& screenshotKeys, const std::string& videoKeys) {
    bindings_.update(screenshotKeys, videoKeys);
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
    const auto& callback = index == 0 ? callbacks_.OnScreenshot : callbacks_.OnVideo;
    if (callback) callback();
}

}  // namespace mivra
