#include <bitset>
#include <optional>

#include "platform/linux/layered_canvas.h"
#include "platform/linux/screen_capture.h"
#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_hotkey_relay.h"

namespace mivra::platform::linux_backend {

namespace {

constexpr guint kTickMs = 40;
constexpr guint kGrabRetryMs = 20;
constexpr int kGrabAttempts = 50;  // about a second
constexpr long kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// The selection overlay. It grabs the pointer and the keyboard while its
// loop runs, so every press, move and key reaches it wherever the pointer
// is, with positions relative to the window (outside it too).
//
// Without a compositing manager the server shows an ARGB window's colour
// channels as they are, which would turn the live mode's translucent veil
// into solid black. The overlay then takes a picture of the screen below it
// before it first appears and lays its own pixels over that picture itself:
// the live mode shows a still, dimmed desktop, and the selection shows the
// desktop as it was when the overlay opened. The frozen mode is opaque and
// needs none of this.
class X11Overlay : public OverlayWindow {
public:
    X11Overlay(std::unique_ptr<ArgbWindow> window, std::shared_ptr<HotkeyRelay> relay)
        : window_(std::move(window)), relay_(std::move(relay)) {
        cursor_ = XCreateFontCursor(display(), XC_crosshair);
        XDefineCursor(display(), window_->window(), cursor_);
        // A held key then repeats as presses without releases between, so
        // a held hotkey is relayed once.
        XkbSetDetectableAutoRepeat(display(), True, nullptr);
        window_->events().watch(window_->window(), [this](XEvent& e) { onEvent(e); });
    }

    ~X11Overlay() override {
        ungrab();
        window_.reset();
        // The cursor outlives the window that showed it.
        XFreeCursor(display(), cursor_);
        XFlush(display());
    }

    void Blit(const RgbaImage& image, const Rect& dirty) override {
        if (image.width != window_->width() || image.height != window_->height()) return;
        if (!window_->mapped()) {
            if (!image.isOpaque() && !compositorRunning(display())) takeBackdrop();
            window_->upload(image, Rect{{0, 0}, {image.width, image.height}}, backdropOrNull());
            window_->show();
            return;
        }
        window_->upload(image, dirty, backdropOrNull());
    }

    void RunModal(const std::function<bool(const OverlayEvent&)>& handler) override {
        window_->show();
        handler_ = &handler;
        finished_ = false;
        loop_ = g_main_loop_new(nullptr, FALSE);
        grabAttempts_ = 0;
        if (!tryGrab()) grabRetry_ = g_timeout_add(kGrabRetryMs, onGrabRetry, this);
        tick_ = g_timeout_add(kTickMs, onTick, this);
        deliverPointerPlace();
        g_main_loop_run(loop_);
        g_source_remove(tick_);
        if (grabRetry_) g_source_remove(grabRetry_);
        grabRetry_ = 0;
        ungrab();
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        handler_ = nullptr;
    }

    void MovePointer(Point p) override {
        XWarpPointer(display(), None, window_->window(), 0, 0, 0, 0, p.x, p.y);
        XFlush(display());
    }

private:
    Display* display() const { return session_->display.get(); }

    // Where the pointer is before it first moves, so the window under it is
    // outlined at once.
    void deliverPointerPlace() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (XQueryPointer(display(), window_->window(), &root, &child, &rootX, &rootY, &x, &y, &mask)) {
            deliver({OverlayEvent::Kind::MouseMove, {x, y}});
        }
    }

    // The overlay's own keys; true when the key was one of them.
    bool overlayKey(XKeyEvent& key, bool repeat) {
        const KeySym sym = XLookupKeysym(&key, 0);
        const bool ctrl = key.state & ControlMask, shift = key.state & ShiftMask, alt = key.state & Mod1Mask;
        auto send = [&](OverlayKey k) { deliver({OverlayEvent::Kind::Key, {}, k, shift}); };
        switch (sym) {
            // Held arrows move on with every repeat.
            case XK_Left:
                send(OverlayKey::Left);
                return true;
            case XK_Right:
                send(OverlayKey::Right);
                return true;
            case XK_Up:
                send(OverlayKey::Up);
                return true;
            case XK_Down:
                send(OverlayKey::Down);
                return true;
            default:
                break;
        }
        // Letters only on a fresh press: a hotkey held since it opened the
        // overlay repeats without deciding anything.
        if (repeat || alt) return false;
        if (sym == XK_a && ctrl) {
            send(OverlayKey::All);
            return true;
        }
        if (ctrl) return false;
        if (sym == XK_f) {
            send(OverlayKey::Monitor);
            return true;
        }
        if (sym == XK_m) {
            send(OverlayKey::Loupe);
            return true;
        }
        return false;
    }

    void takeBackdrop() {
        auto picture = captureRoot(display(), window_->rootArea(), &session_->captureBuffers);
        if (picture) backdrop_ = std::move(picture).value();
    }

    const RgbaImage* backdropOrNull() const { return backdrop_ ? &*backdrop_ : nullptr; }

    // Another client may still hold a grab for a moment (the tray menu that
    // started the selection is closing), so failed grabs are tried again
    // while the loop goes on.
    bool tryGrab() {
        Window w = window_->window();
        if (!pointerGrabbed_) {
            pointerGrabbed_ = XGrabPointer(display(), w, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None,
                                           cursor_, CurrentTime) == GrabSuccess;
        }
        if (!keyboardGrabbed_) {
            keyboardGrabbed_ =
                XGrabKeyboard(display(), w, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            if (keyboardGrabbed_) noteKeysDown();
        }
        return pointerGrabbed_ && keyboardGrabbed_;
    }

    void ungrab() {
        if (pointerGrabbed_) XUngrabPointer(display(), CurrentTime);
        if (keyboardGrabbed_) XUngrabKeyboard(display(), CurrentTime);
        pointerGrabbed_ = keyboardGrabbed_ = false;
        // Released for sure before RunModal returns: the caller's next step
        // may be another client's grab (a menu, a dialog).
        XSync(display(), False);
    }

    // Keys already down when the grab began (the hotkey that opened the
    // overlay, still held) reach us only as repeats, which are not presses.
    void noteKeysDown() {
        char keys[32] = {};
        XQueryKeymap(display(), keys);
        for (int code = 0; code < 256; ++code) keysDown_[code] = (keys[code / 8] >> (code % 8)) & 1;
    }

    void keyPressed(XKeyEvent& key) {
        if (XLookupKeysym(&key, 0) == XK_Escape) {
            deliver({OverlayEvent::Kind::KeyEscape, {}});
            return;
        }
        const bool repeat = keysDown_[key.keycode];
        keysDown_[key.keycode] = true;
        if (overlayKey(key, repeat)) return;
        if (!repeat && relay_) relay_->relay(display(), key);
    }

    static gboolean onGrabRetry(gpointer self) {
        auto* o = static_cast<X11Overlay*>(self);
        if (o->tryGrab() || ++o->grabAttempts_ >= kGrabAttempts) {
            o->grabRetry_ = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean onTick(gpointer self) {
        static_cast<X11Overlay*>(self)->deliver({OverlayEvent::Kind::Timer, {}});
        return G_SOURCE_CONTINUE;
    }

    void deliver(const OverlayEvent& e) {
        if (!handler_ || finished_) return;
        if ((*handler_)(e)) {
            finished_ = true;
            g_main_loop_quit(loop_);
        }
    }

    // Moves that queued up while the last one was being drawn collapse into
    // the newest, so a slow repaint does not fall behind the pointer.
    void skipToLatestMotion(XEvent& e) {
        while (XEventsQueued(display(), QueuedAlready) > 0) {
            XEvent next;
            XPeekEvent(display(), &next);
            if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window) break;
            XNextEvent(display(), &e);
        }
    }

    void onEvent(XEvent& e) {
        switch (e.type) {
            case ButtonPress:
                if (e.xbutton.button == Button1) deliver({OverlayEvent::Kind::LeftDown, {e.xbutton.x, e.xbutton.y}});
                if (e.xbutton.button == Button3) deliver({OverlayEvent::Kind::RightDown, {e.xbutton.x, e.xbutton.y}});
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) deliver({OverlayEvent::Kind::LeftUp, {e.xbutton.x, e.xbutton.y}});
                break;
            case MotionNotify:
                skipToLatestMotion(e);
                deliver({OverlayEvent::Kind::MouseMove, {e.xmotion.x, e.xmotion.y}});
                break;
            case KeyPress:
                keyPressed(e.xkey);
                break;
            case KeyRelease:
                keysDown_[e.xkey.keycode] = false;
                break;
            case VisibilityNotify:
                if (e.xvisibility.state != VisibilityUnobscured) window_->raise();
                break;
        }
    }

    std::unique_ptr<ArgbWindow> window_;
    std::shared_ptr<HotkeyRelay> relay_;  // null: presses go nowhere
    std::shared_ptr<X11Session> session_ = window_->session();
    Cursor cursor_ = 0;
    std::optional<RgbaImage> backdrop_;
    const std::function<bool(const OverlayEvent&)>* handler_ = nullptr;
    bool finished_ = false;
    GMainLoop* loop_ = nullptr;
    guint tick_ = 0;
    guint grabRetry_ = 0;
    int grabAttempts_ = 0;
    bool pointerGrabbed_ = false;
    bool keyboardGrabbed_ = false;
    std::bitset<256> keysDown_;
};

}  // namespace

Result<std::unique_ptr<OverlayWindow>> newX11Overlay(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                     std::shared_ptr<HotkeyRelay> relay) {
    const long events = kPointerEvents | KeyPressMask | KeyReleaseMask | VisibilityChangeMask;
    auto window = ArgbWindow::create(std::move(session), rootArea, "MivraOverlayWnd", events);
    if (!window) return window.error();
    return std::unique_ptr<OverlayWindow>(new X11Overlay(std::move(window).value(), std::move(relay)));
}

}  // namespace mivra::platform::linux_backend
