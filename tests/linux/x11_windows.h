// The top-level windows of other processes on the test's display, as a user
// (or a window manager) sees them through X: web windows are shown by the web
// host process, so a test finds them here rather than among its own GTK
// windows.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/x11_headers.h"

namespace mivra::testing {

class X11Windows {
public:
    X11Windows() : display_(XOpenDisplay(nullptr)) {}
    ~X11Windows() {
        if (display_) XCloseDisplay(display_);
    }
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // The shown top-level windows (without a window manager: the root's
    // mapped children).
    std::vector<Window> shown() {
        std::vector<Window> out;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable &&
                a.c_class == InputOutput)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    // The shown window with this title, 0 when there is none.
    Window find(const std::string& title) {
        for (Window w : shown())
            if (titleOf(w) == title) return w;
        return 0;
    }

    std::string titleOf(Window w) {
        auto name = property(w, "_NET_WM_NAME");
        return std::string(name.begin(), name.end());
    }

    // What the close button does: the window manager's delete request.
    void requestClose(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // A window the user cannot resize has equal minimum and maximum sizes.
    bool resizable(Window w) {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display_, w, &hints, &supplied)) return true;
        return !((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                 hints.min_height == hints.max_height);
    }

    // A property's items (8-bit bytes, or 32-bit items as longs).
    std::vector<unsigned char> property(Window w, const char* name) {
        auto longs = property32(w, name, 8);
        return std::vector<unsigned char>(longs.begin(), longs.end());
    }
    std::vector<long> property32(Window w, const char* name, int wantFormat = 32) {
        Atom type;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1 << 20, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success)
            return out;
        if (data && format == wantFormat) {
            for (unsigned long i = 0; i < count; ++i)
                out.push_back(format == 32 ? reinterpret_cast<long*>(data)[i] : data[i]);
        }
        if (data) XFree(data);
        return out;
    }

private:
    Display* display_;
};

}  // namespace mivra::testing
