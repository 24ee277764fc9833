#include <optional>

#include "platform/win32/layered_surface.h"
#include "platform/win32/layered_windows.h"

namespace mivra::platform::win32 {

namespace {

// WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST: unlike the canvas it
// may be activated and takes the mouse, so that Esc and clicks reach it.
constexpr DWORD kOverlayExStyle = 0x00080088;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTickMs = 40;

class Win32Overlay : public OverlayWindow {
public:
    ~Win32Overlay() override {
        if (!surface_) return;
        HWND hwnd = surface_->hwnd();
        releaseWindowOwner(hwnd);
        KillTimer(hwnd, kTimerId);
        ShowWindow(hwnd, SW_HIDE);
    }

    // Creates the overlay's window, which finds this overlay in its own
    // user data.
    bool open(const Rect& bounds) {
        HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS);
        surface_ = LayeredSurface::create(kOverlayClass, windowProc, cross, kOverlayExStyle, bounds, this);
        return surface_ != nullptr;
    }

    void Blit(const RgbaImage& image, const Rect& dirty) override { surface_->blit(image, dirty); }

    void RunModal(const std::function<bool(const OverlayEvent&)>& handler) override {
        HWND hwnd = surface_->hwnd();
        handler_ = &handler;
        done_ = false;
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        SetTimer(hwnd, kTimerId, kTickMs, nullptr);
        // Where the pointer is before it first moves, so the window under it
        // is outlined at once.
        POINT at{};
        if (GetCursorPos(&at) && ScreenToClient(hwnd, &at)) {
            deliver({OverlayEvent::Kind::MouseMove, {static_cast<int>(at.x), static_cast<int>(at.y)}});
        }
        MSG msg;
        while (!done_) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // The main loop must still learn that the application ends.
                if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(hwnd, kTimerId);
        if (GetCapture() == hwnd) ReleaseCapture();
        handler_ = nullptr;
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        using Kind = OverlayEvent::Kind;
        switch (message) {
            case WM_LBUTTONDOWN:
                SetCapture(hwnd);  // positions beyond the window keep coming during the drag
                deliver({Kind::LeftDown, lParamPoint(lParam)});
                return 0;
            case WM_MOUSEMOVE:
                deliver({Kind::MouseMove, lParamPoint(lParam)});
                return 0;
            case WM_LBUTTONUP:
                if (GetCapture() == hwnd) ReleaseCapture();
                deliver({Kind::LeftUp, lParamPoint(lParam)});
                return 0;
            case WM_RBUTTONDOWN:
                deliver({Kind::RightDown, lParamPoint(lParam)});
                return 0;
            case WM_TIMER:
                deliver({Kind::Timer, {}});
                return 0;
            case WM_KEYDOWN:
                if (wParam == VK_ESCAPE) {
                    deliver({Kind::KeyEscape, {}});
                } else if (auto key = overlayKey(wParam, (lParam & (1 << 30)) != 0)) {
                    deliver({Kind::Key, {}, *key, GetKeyState(VK_SHIFT) < 0});
                }
                return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND hwnd() const { return surface_->hwnd(); }

    void MovePointer(Point p) override {
        POINT at{p.x, p.y};
        if (ClientToScreen(surface_->hwnd(), &at)) SetCursorPos(at.x, at.y);
    }

private:
    // The overlay's own keys. Held arrows move on with every repeat; letters
    // count only on a fresh press, so a hotkey held since it opened the
    // overlay decides nothing.
    static std::optional<OverlayKey> overlayKey(WPARAM vk, bool repeat) {
        switch (vk) {
            case VK_LEFT:
                return OverlayKey::Left;
            case VK_RIGHT:
                return OverlayKey::Right;
            case VK_UP:
                return OverlayKey::Up;
            case VK_DOWN:
                return OverlayKey::Down;
            default:
                break;
        }
        const bool ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
        if (repeat || alt) return std::nullopt;
        if (vk == 'A' && ctrl) return OverlayKey::All;
        if (ctrl) return std::nullopt;
        if (vk == 'F') return OverlayKey::Monitor;
        if (vk == 'M') return OverlayKey::Loupe;
        return std::nullopt;
    }

    // Messages sent while the window is being made, before the overlay holds
    // its surface, are left to DefWindowProc.
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* overlay = windowOwner<Win32Overlay>(hwnd, message, lParam);
        if (!overlay || !overlay->surface_) return DefWindowProcW(hwnd, message, wParam, lParam);
        return overlay->handle(hwnd, message, wParam, lParam);
    }

    void deliver(const OverlayEvent& e) {
        if (handler_ && !done_ && (*handler_)(e)) done_ = true;
    }

    std::unique_ptr<LayeredSurface> surface_;
    const std::function<bool(const OverlayEvent&)>* handler_ = nullptr;
    bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<OverlayWindow>> newOverlayWindow(const Rect& bounds) {
    auto overlay = std::make_unique<Win32Overlay>();
    if (!overlay->open(bounds)) return Error{"cannot create overlay window"};
    ShowWindow(overlay->hwnd(), SW_SHOW);
    return std::unique_ptr<OverlayWindow>(std::move(overlay));
}

}  // namespace mivra::platform::win32
