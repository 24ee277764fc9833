#include "platform/linux/control_bar_window.h"

#include <vector>

#include "platform/linux/bgra_pixels.h"
#include "platform/linux/x11_headers.h"

namespace mivra::platform::linux_backend {

namespace {

constexpr guint kTickMs = 1000;
constexpr long kEvents =
    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask | VisibilityChangeMask;

// An override-redirect window: no window manager decorates it, moves it or
// gives it the focus, and a click on it leaves the focus where it was. It
// takes the pointer like any window; a press on it makes the server grab the
// pointer for it until the release, so the release always comes back here,
// with its position relative to the bar even when it lies outside.
//
// As for the recording frame, the window is cut to the pixels that have any
// alpha, so that without a compositing manager the bar's rounded corners do
// not show as black squares.
class X11ControlBar : public ControlBarWindow {
public:
    X11ControlBar(std::unique_ptr<ArgbWindow> window, const Rect& handArea, ControlBarHandler handler)
        : window_(std::move(window)), handArea_(handArea), handler_(std::move(handler)) {
        Display* d = display();
        arrow_ = XCreateFontCursor(d, XC_left_ptr);
        hand_ = XCreateFontCursor(d, XC_hand2);
        XDefineCursor(d, window_->window(), arrow_);
        // Never asks for the keyboard focus, not even from a window manager
        // that looks at override-redirect windows.
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(d, window_->window(), &hints);
        window_->events().watch(window_->window(), [this](XEvent& e) { onEvent(e); });
        timer_ = g_timeout_add(kTickMs, onTick, this);
    }

    ~X11ControlBar() override {
        if (timer_) g_source_remove(timer_);
        Display* d = display();
        window_.reset();
        // The cursors outlive the window that showed them.
        XFreeCursor(d, arrow_);
        XFreeCursor(d, hand_);
        XFlush(d);
    }

    void Blit(const RgbaImage& image) override {
        if (image.width != window_->width() || image.height != window_->height()) return;
        setVisibleArea(image);
        window_->upload(image, Rect{{0, 0}, {image.width, image.height}}, nullptr);
        window_->show();
    }

private:
    Display* display() const { return session_->display.get(); }

    void setVisibleArea(const RgbaImage& image) {
        std::vector<XRectangle> rects;
        for (const Rect& r : visibleArea(image)) {
            rects.push_back({static_cast<short>(r.min.x), static_cast<short>(r.min.y),
                             static_cast<unsigned short>(r.width()), static_cast<unsigned short>(r.height())});
        }
        XShapeCombineRectangles(display(), window_->window(), ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }

    void setCursorFor(Point p) {
        const bool hand = handArea_.contains(p);
        if (hand == handShown_) return;
        handShown_ = hand;
        XDefineCursor(display(), window_->window(), hand ? hand_ : arrow_);
        XFlush(display());
    }

    static gboolean onTick(gpointer self) {
        static_cast<X11ControlBar*>(self)->deliver({ControlBarEvent::Kind::Timer, {}});
        return G_SOURCE_CONTINUE;
    }

    // The handler may destroy this bar; it runs from a copy, and nothing of
    // the bar is touched after it.
    void deliver(const ControlBarEvent& e) {
        auto handler = handler_;
        if (handler) handler(e);
    }

    void onEvent(XEvent& e) {
        switch (e.type) {
            case MotionNotify: {
                const Point p{e.xmotion.x, e.xmotion.y};
                setCursorFor(p);
                deliver({ControlBarEvent::Kind::MouseMove, p});
                break;
            }
            case LeaveNotify:
                // The crossings that a grab's start and end report are no
                // moves of the pointer.
                if (e.xcrossing.mode != NotifyNormal) break;
                setCursorFor({-1, -1});
                deliver({ControlBarEvent::Kind::MouseLeave, {}});
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) {
                    deliver({ControlBarEvent::Kind::LeftUp, {e.xbutton.x, e.xbutton.y}});
                }
                break;
            case VisibilityNotify:
                if (e.xvisibility.state != VisibilityUnobscured) window_->raise();
                break;
        }
    }

    std::unique_ptr<ArgbWindow> window_;
    std::shared_ptr<X11Session> session_ = window_->session();
    Rect handArea_;
    ControlBarHandler handler_;
    Cursor arrow_ = 0;
    Cursor hand_ = 0;
    bool handShown_ = false;
    guint timer_ = 0;
};

}  // namespace

Result<std::unique_ptr<ControlBarWindow>> newX11ControlBar(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                           const Rect& handArea, ControlBarHandler handler) {
    auto window = ArgbWindow::create(std::move(session), rootArea, "MivraControlBar", kEvents);
    if (!window) return window.error();
    return std::unique_ptr<ControlBarWindow>(
        new X11ControlBar(std::move(window).value(), handArea, std::move(handler)));
}

}  // namespace mivra::platform::linux_backend
