// Global hotkeys on Windows: RegisterHotKey on a message-only window that
// lives on the manager's own thread, which alone registers and unregisters.
#include <atomic>
#include <cstddef>

#include "core/hotkey_thread.h"
#include "platform/win32/layered_surface.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// The hotkey at index i of HotkeyKeys is registered with id i + 1.
constexpr int hotkeyId(size_t index) { return static_cast<int>(index) + 1; }

void unregisterHotkeys(HWND hwnd) {
    for (size_t i = 0; i < kHotkeyCount; ++i) UnregisterHotKey(hwnd, hotkeyId(i));
}

LRESULT CALLBACK hotkeyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class Win32HotkeyManager final : public HotkeyThread {
public:
    Win32HotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks) : HotkeyThread(keys, std::move(callbacks)) {}

    ~Win32HotkeyManager() override { stop(); }

    // Hotkey thread only.
    void reregister() {
        HWND hwnd = hwnd_.load();
        unregisterHotkeys(hwnd);
        HotkeyBindings::Values values = bindings().get();
        if (!values.enabled) return;
        // Refusals (a combination held elsewhere, or by an earlier one of
        // ours) are not reported.
        const auto hotkeys = values.inOrder();
        for (size_t i = 0; i < hotkeys.size(); ++i) {
            if (hotkeys[i].ok) RegisterHotKey(hwnd, hotkeyId(i), hotkeys[i].mod | MOD_NOREPEAT, hotkeys[i].vk);
        }
    }

    void hotkeyPressed(WPARAM id) const {
        for (size_t i = 0; i < kHotkeyCount; ++i) {
            if (id == static_cast<WPARAM>(hotkeyId(i))) fire(i);
        }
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
            unregisterHotkeys(hwnd);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

std::unique_ptr<HotkeyManager> newHotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks) {
    return std::make_unique<Win32HotkeyManager>(keys, std::move(callbacks));
}

}  // namespace mivra::platform::win32
