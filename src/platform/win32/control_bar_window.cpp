#include "platform/win32/layered_surface.h"
#include "platform/win32/layered_windows.h"

namespace mivra::platform::win32 {

namespace {

// WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE: on top,
// no taskbar button, never activated, but unlike the frame it takes the mouse.
constexpr DWORD kControlBarExStyle = 0x08080088;
constexpr UINT_PTR kClockTimerId = 2;
constexpr UINT kClockTickMs = 1000;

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
    Win32ControlBar(const Rect& handArea, ControlBarHandler handler)
        : handArea_(handArea), handler_(std::move(handler)) {}

    ~Win32ControlBar() override {
        if (!surface_) return;
        releaseWindowOwner(hwnd());
        KillTimer(hwnd(), kClockTimerId);
        surface_.reset();
    }

    // Creates the bar's window, which finds this bar in its own user data.
    bool open(const Rect& bounds) {
        surface_ = LayeredSurface::create(kControlBarClass, windowProc, nullptr, kControlBarExStyle, bounds, this);
        return surface_ != nullptr;
    }

    void Blit(const RgbaImage& image) override { surface_->blit(image, Rect{{0, 0}, {image.width, image.height}}); }

    void start() {
        ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
        SetTimer(hwnd(), kClockTimerId, kClockTickMs, nullptr);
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
    // Messages sent while the window is being made, before the bar holds
    // its surface, are left to DefWindowProc.
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* bar = windowOwner<Win32ControlBar>(hwnd, message, lParam);
        if (!bar || !bar->surface_) return DefWindowProcW(hwnd, message, wParam, lParam);
        return bar->handle(hwnd, message, wParam, lParam);
    }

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

}  // namespace

Result<std::unique_ptr<ControlBarWindow>> newControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                              ControlBarHandler handler) {
    // Loaded before the first WM_SETCURSOR can ask for them.
    arrowCursor();
    handCursor();
    auto bar = std::make_unique<Win32ControlBar>(handArea, std::move(handler));
    if (!bar->open(bounds)) return Error{"cannot create control bar window"};
    bar->start();
    return std::unique_ptr<ControlBarWindow>(std::move(bar));
}

}  // namespace mivra::platform::win32
