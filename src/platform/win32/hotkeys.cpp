// Global hotkeys on Windows: RegisterHotKey on a message-only window that
// lives on the manager's own thread, which alone registers and unregisters.
#include <atomic>

#include "core/hotkey_thread.h"
#include "platform/win32/layered_surface.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

constexpr int kScreenshotId = 1;
constexpr int kVideoId = 2;

LRESULT CALLBACK hotkeyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class Win32HotkeyManager final : public HotkeyThread {
public:
    Win32HotkeyManager(const std::string& screenshotKeys, const std::string& videoKeys, HotkeyCallbacks callbacks)
        : HotkeyThread(screenshotKeys, videoKeys, std::move(callbacks)) {}

    ~Win32HotkeyManager() override { stop(); }

    // Hotkey thread only.
    void reregister() {
        HWND hwnd = hwnd_.load();
        UnregisterHotKey(hwnd, kScreenshotId);
        UnregisterHotKey(hwnd, kVideoId);
        HotkeyBindings::Values values = bindings().get();
        if (!values.enabled) return;
        // Refusals (a combination held elsewhere) are not reported.
        if (values.screenshot.ok) {
            RegisterHotKey(hwnd, kScreenshotId, values.screenshot.mod | MOD_NOREPEAT, values.screenshot.vk);
        }
        if (values.video.ok) RegisterHotKey(hwnd, kVideoId, values.video.mod | MOD_NOREPEAT, values.video.vk);
    }

    void hotkeyPressed(WPARAM id) const {
        if (id == kScreenshotId) fire(0);
        if (id == kVideoId) fire(1);
    }

private:
    void wakeForChange() override {
        if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, kReregisterMessage, 0, 0);
    }

    // Closing the window ends the thread's loop (WM_DESTROY).
    void requestStop() override {
        if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }

    void run(const std::function<void()>& ready) override {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = hotkeyWndProc;
        wc.hInstance = module;
        wc.lpszClassName = kHotkeyWindowClass;
        RegisterClassExW(&wc);
        HWND hwnd = CreateWindowExW(0, kHotkeyWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
        hwnd_ = hwnd;
        if (hwnd) reregister();
        ready();
        if (!hwnd) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        hwnd_ = nullptr;
        UnregisterClassW(kHotkeyWindowClass, module);
    }

    std::atomic<HWND> hwnd_{nullptr};
};

LRESULT CALLBACK hotkeyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window lives on the manager's thread and goes before the manager.
    Win32HotkeyManager* manager = windowOwner<Win32HotkeyManager>(hwnd, message, lParam);
    switch (message) {
        case WM_HOTKEY:
            if (manager) manager->hotkeyPressed(wParam);
            return 0;
        case kReregisterMessage:
            if (manager) manager->reregister();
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
