#include "platform/linux/x11_event_source.h"

namespace mivra::platform::linux_backend {

GSourceFuncs XEventSource::funcs = {
    XEventSource::prepare, XEventSource::check, XEventSource::dispatch, nullptr, nullptr, nullptr};

XEventSource::XEventSource(Display* display) : display_(display) {
    source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
    source_->owner = this;
    poll_.fd = ConnectionNumber(display);
    poll_.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source_->base, &poll_);
    // A handler may run a nested loop (the overlay's), which must still see
    // this connection's events.
    g_source_set_can_recurse(&source_->base, TRUE);
    g_source_attach(&source_->base, nullptr);
}

XEventSource::~XEventSource() {
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
}

void XEventSource::watch(Window window, std::function<void(XEvent&)> handler) {
    handlers_[window] = std::move(handler);
}

void XEventSource::unwatch(Window window) { handlers_.erase(window); }

// XPending flushes our requests and reads whatever the server has sent, so a
// loop that is about to sleep has nothing left in Xlib's queue.
gboolean XEventSource::prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XPending(reinterpret_cast<Source*>(source)->owner->display_) > 0;
}

gboolean XEventSource::check(GSource* source) {
    return XPending(reinterpret_cast<Source*>(source)->owner->display_) > 0;
}

gboolean XEventSource::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->owner->dispatchAll();
    return G_SOURCE_CONTINUE;
}

void XEventSource::dispatchAll() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        auto it = handlers_.find(event.xany.window);
        if (it == handlers_.end()) continue;
        // A copy: the handler may unwatch its own window.
        auto handler = it->second;
        handler(event);
    }
}

}  // namespace mivra::platform::linux_backend
