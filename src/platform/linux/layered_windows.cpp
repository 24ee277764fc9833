/*
 * A factory for layered windows (the recording frame, the selection overlay and the control bar)
 * over one shared X connection per factory. Each New call gets the session, opening it if needed,
 * converts the caller's bounds to root-window coordinates and hands both to the maker of that
 * window kind. The session also carries a quiet-period release that drops its screen-sized buffers
 * once pictures stop being used.
 */
#include "platform/linux/control_bar_window.h"
#include "platform/linux/layered_canvas.h"
#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

// Opens its X connection on first use and keeps it, with its events fed
// through the UI thread's main loop; the windows share it.
class X11LayeredWindows : public LayeredWindows {
public:
    X11LayeredWindows(std::string displayName, std::shared_ptr<HotkeyRelay> relay)
        : displayName_(std::move(displayName)), relay_(std::move(relay)) {}

    Result<std::unique_ptr<LayeredCanvas>> NewLayeredCanvas(const Rect& bounds) override {
        auto s = session();
        if (!s) return Error{"cannot open display"};
        // The screen layout is queried again on every call, so bounds follow the layout as it is
        // at that moment.
        return newX11Canvas(s, queryScreenLayout(s->display.get()).toRoot(bounds));
    }

    Result<std::unique_ptr<OverlayWindow>> NewOverlayWindow(const Rect& bounds) override {
        auto s = session();
        if (!s) return Error{"cannot open display"};
        return newX11Overlay(s, queryScreenLayout(s->display.get()).toRoot(bounds), relay_);
    }

    Result<std::unique_ptr<ControlBarWindow>> NewControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                                  ControlBarHandler handler) override {
        auto s = session();
        if (!s) return Error{"cannot open display"};
        return newX11ControlBar(s, queryScreenLayout(s->display.get()).toRoot(bounds), handArea, std::move(handler));
    }

private:
    std::shared_ptr<X11Session> session() {
        // A failed open is not remembered: session_ stays null and the next call tries to open the
        // display again.
        if (!session_) {
            DisplayHandle display = openDisplay(displayName_);
            if (!display) return nullptr;
            session_ = std::make_shared<X11Session>();
            // The event source takes the raw display pointer before the handle is moved into the
            // session on the next line.
            session_->events = std::make_unique<XEventSource>(display.get());
            session_->display = std::move(display);
            // The lambda holds a raw pointer, not a shared_ptr: the session owns the release, so a
            // shared_ptr would keep the session alive forever, and the release dies with the
            // session it points to.
            session_->release = std::make_unique<QuietPeriodRelease>([s = session_.get()] {
                s->windowBuffers.clear();
                s->captureBuffers.clear();
                s->windowPixmap.reset();
                // Sends the frees to the server now instead of leaving them queued until the next
                // request.
                XFlush(s->display.get());
            });
        }
        return session_;
    }

    std::string displayName_;
    std::shared_ptr<HotkeyRelay> relay_;
    std::shared_ptr<X11Session> session_;
};

}  // namespace

std::unique_ptr<LayeredWindows> newX11LayeredWindows(const std::string& displayName,
                                                     std::shared_ptr<HotkeyRelay> relay) {
    return std::make_unique<X11LayeredWindows>(displayName, std::move(relay));
}

}  // namespace mivra::platform::linux_backend
