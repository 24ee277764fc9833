// Feeds the events of one of our own X connections through the GLib main
// context of the UI thread, so that our windows are served by GTK's main
// loop and by any nested loop run on it, like GTK's own windows.
#pragma once

#include <glib.h>

#include <functional>
#include <map>

#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

class XEventSource {
public:
    explicit XEventSource(Display* display);
    ~XEventSource();
    XEventSource(const XEventSource&) = delete;
    XEventSource& operator=(const XEventSource&) = delete;

    // Events of `window` go to `handler` until unwatch; others are dropped.
    void watch(Window window, std::function<void(XEvent&)> handler);
    void unwatch(Window window);

private:
    struct Source {
        GSource base;
        XEventSource* owner;
    };
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    static GSourceFuncs funcs;  // GLib keeps a pointer to the table; never changed

    void dispatchAll();

    Display* display_;
    Source* source_;
    GPollFD poll_{};
    std::map<Window, std::function<void(XEvent&)>> handlers_;
};

}  // namespace mivra::platform::linux_backend
