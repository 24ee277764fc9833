#include "platform/win32/layered_surface.h"
#include "platform/win32/layered_windows.h"

namespace mivra::platform::win32 {

namespace {

// WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE: on top,
// no taskbar button, never activated, but unlike the frame it takes the mouse.
constexpr DWORD kControlBarExStyle = 0x08080088;
constexpr UINT_PTR kTimerId = 2;
constexpr UINT kTickMs = 1000;

class Win32ControlBar;
// The bar being shown; its window procedure works on it and leaves every
// message to DefWindowProc while there is none (also while the bar's window
// is being destroyed).
Win32ControlBar* activeBar = nullptr;

HCURSOR arrowCursor() {
    static HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);
    return cursor;
}

HCURSOR handCursor() {
    static HCURSOR cursor = LoadCursorW(nullptr, IDC_HAND);
    return cursor;
}

class Win32ControlBar : public ControlBarWindow {
public:
    Win32ControlBar(std::unique_ptr<LayeredSurface> surface, const Rect& handArea, ControlBarHandler handler)
        : surface_(std::move(surface)), handArea_(handArea), handler_(std::move(handler)) {
        activeBar = this;
    }

    ~Win32ControlBar() override {
        if (activeBar == this) activeBar = nullptr;
        KillTimer(surface_->hwnd(), kTimerId);
        surface_.reset();
    }

    void Blit(const RgbaImage& image) override { surface_->blit(image, Rect{{0, 0}, {image.width, image.height}}); }

    void start() {
        ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
        SetTimer(hwnd(), kTimerId, kTickMs, nullptr);
    }

    HWND hwnd() const { return surface_->hwnd(); }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        using Kind = ControlBarEvent::Kind;
        switch (message) {
            case WM_SETCURSOR: {
                POINT pos{};
                GetCursorPos(&pos);
                const Point p{pos.x - surface_->bounds().min.x, pos.y - surface_->bounds().min.y};
                SetCursor(handArea_.contains(p) ? handCursor() : arrowCursor());
                return TRUE;
            }
            case WM_TIMER:
                deliver({Kind::Timer, {}});
                return 0;
            case WM_MOUSEMOVE:
                if (!tracking_) {
                    TRACKMOUSEEVENT track{};
                    track.cbSize = sizeof track;
                    track.dwFlags = TME_LEAVE;
                    track.hwndTrack = hwnd;
                    tracking_ = TrackMouseEvent(&track) != FALSE;
                }
                deliver({Kind::MouseMove, lParamPoint(lParam)});
                return 0;
            case WM_LBUTTONUP:
                deliver({Kind::LeftUp, lParamPoint(lParam)});
                return 0;
            case WM_MOUSELEAVE:
                tracking_ = false;
                deliver({Kind::MouseLeave, {}});
                return 0;
            case WM_MOUSEACTIVATE:
                return MA_NOACTIVATE;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

private:
    // The handler may destroy this bar; it runs from a copy, and nothing of
    // the bar is touched after it.
    void deliver(const ControlBarEvent& e) {
        auto handler = handler_;
        if (handler) handler(e);
    }

    std::unique_ptr<LayeredSurface> surface_;
    Rect handArea_;
    ControlBarHandler handler_;
    bool tracking_ = false;  // a mouse-leave notification has been asked for
};

LRESULT CALLBACK controlBarWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!activeBar || activeBar->hwnd() != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
    return activeBar->handle(hwnd, message, wParam, lParam);
}

}  // namespace

Result<std::unique_ptr<ControlBarWindow>> newControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                              ControlBarHandler handler) {
    // Loaded before the first WM_SETCURSOR can ask for them.
    arrowCursor();
    handCursor();
    auto surface =
        LayeredSurface::create(kControlBarClass, controlBarWndProc, nullptr, kControlBarExStyle, bounds, nullptr);
    if (!surface) return Error{"cannot create control bar window"};
    auto bar = std::make_unique<Win32ControlBar>(std::move(surface), handArea, std::move(handler));
    bar->start();
    return std::unique_ptr<ControlBarWindow>(std::move(bar));
}

}  // namespace mivra::platform::win32
