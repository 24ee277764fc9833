// Global hotkeys on Windows: RegisterHotKey on a message-only window that
// lives on the manager's own thread, which alone registers and unregisters.
#include <atomic>
#include <future>
#include <thread>

#include "core/hotkey_bindings.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

constexpr int kScreenshotId = 1;
constexpr int kVideoId = 2;

class Win32HotkeyManager;

// The window procedure reaches the manager only through this: the program
// has exactly one.
std::atomic<Win32HotkeyManager*> activeHotkeys{nullptr};

LRESULT CALLBACK hotkeyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class Win32HotkeyManager final : public HotkeyManager {
public:
    Win32HotkeyManager(const std::string& screenshotKeys, const std::string& videoKeys, HotkeyCallbacks callbacks)
        : bindings_(screenshotKeys, videoKeys), callbacks_(std::move(callbacks)) {}

    ~Win32HotkeyManager() override {
        if (thread_.joinable()) {
            // Closing the window ends the thread's loop (WM_DESTROY).
            if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
            thread_.join();
        }
        Win32HotkeyManager* self = this;
        activeHotkeys.compare_exchange_strong(self, nullptr);
    }

    void Start() override {
        if (thread_.joinable()) return;
        activeHotkeys = this;
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
        started.wait();
    }

    void Update(const std::string& screenshotKeys, const std::string& videoKeys) override {
        bindings_.update(screenshotKeys, videoKeys);
        postReregister();
    }

    void SetEnabled(bool enabled) override {
        bindings_.setEnabled(enabled);
        postReregister();
    }

    // Hotkey thread only.
    void reregister() {
        HWND hwnd = hwnd_.load();
        UnregisterHotKey(hwnd, kScreenshotId);
        UnregisterHotKey(hwnd, kVideoId);
        HotkeyBindings::Values values = bindings_.get();
        if (!values.enabled) return;
        // Refusals (a combination held elsewhere) are not reported.
        if (values.screenshot.ok) {
            RegisterHotKey(hwnd, kScreenshotId, values.screenshot.mod | MOD_NOREPEAT, values.screenshot.vk);
        }
        if (values.video.ok) RegisterHotKey(hwnd, kVideoId, values.video.mod | MOD_NOREPEAT, values.video.vk);
    }

    void fire(WPARAM id) const {
        const auto& callback = id == kScreenshotId ? callbacks_.OnScreenshot
                               : id == kVideoId    ? callbacks_.OnVideo
                                                   : nullptr;
        if (callback) callback();
    }

private:
    void postReregister() {
        if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, kReregisterMessage, 0, 0);
    }

    void run(std::promise<void>& ready) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = hotkeyWndProc;
        wc.hInstance = module;
        wc.lpszClassName = kHotkeyWindowClass;
        RegisterClassExW(&wc);
        HWND hwnd =
            CreateWindowExW(0, kHotkeyWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        hwnd_ = hwnd;
        if (hwnd) reregister();
        ready.set_value();
        if (!hwnd) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        hwnd_ = nullptr;
        UnregisterClassW(kHotkeyWindowClass, module);
    }

    HotkeyBindings bindings_;
    const HotkeyCallbacks callbacks_;
    std::atomic<HWND> hwnd_{nullptr};
    std::thread thread_;
};

LRESULT CALLBACK hotkeyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_HOTKEY:
            if (Win32HotkeyManager* manager = activeHotkeys.load()) manager->fire(wParam);
            return 0;
        case kReregisterMessage:
            if (Win32HotkeyManager* manager = activeHotkeys.load()) manager->reregister();
            return 0;
        case WM_DESTROY:
            // Only when the manager is destroyed; the registrations go with
            // the window.
            UnregisterHotKey(hwnd, kScreenshotId);
            UnregisterHotKey(hwnd, kVideoId);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

std::unique_ptr<HotkeyManager> newHotkeyManager(const std::string& screenshotKeys, const std::string& videoKeys,
                                                HotkeyCallbacks callbacks) {
    return std::make_unique<Win32HotkeyManager>(screenshotKeys, videoKeys, std::move(callbacks));
}

}  // namespace mivra::platform::win32
