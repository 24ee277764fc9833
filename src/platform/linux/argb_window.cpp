/*
 * Makes and tears down the override-redirect 32-bit windows and pushes pictures into them. create
 * picks a visual, takes a pixel buffer and a pixmap (reusing the session's kept pixmap when sizes
 * match), paints the pixmap transparent and makes it the window's background. An X error caught at
 * the final sync discards the half-made window. upload converts the changed rectangle into the
 * buffer, puts it into the pixmap and clears that area so the server repaints it. The destructor
 * returns the buffer and the larger pixmap to the session.
 */
#include "platform/linux/argb_window.h"

#include "platform/linux/bgra_pixels.h"

namespace mivra::platform::linux_backend {

namespace {

// Both a 32-bit TrueColor visual and the BGRX channel layout that the conversions write are
// needed; without either, create fails.
bool findArgbVisual(Display* display, XVisualInfo& info) {
    return XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info) && isBgrxVisual(info.visual);
}

void nameWindow(Display* display, Window window, const std::string& role) {
    XClassHint hint;
    hint.res_name = const_cast<char*>(role.c_str());
    hint.res_class = const_cast<char*>("Mivra");
    XSetClassHint(display, window, &hint);
}

}  // namespace

Result<std::unique_ptr<ArgbWindow>> ArgbWindow::create(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                       const std::string& role, long eventMask) {
    if (rootArea.empty()) return Error{"empty window"};
    Display* d = session->display.get();
    XVisualInfo visual{};
    if (!findArgbVisual(d, visual)) return Error{"no ARGB visual"};
    notePictureUse();
    std::unique_ptr<ArgbWindow> w(new ArgbWindow(std::move(session), rootArea));
    // May be the buffer of a window closed earlier.
    w->buffer_ = w->session_->windowBuffers.take(d, visual.visual, 32, rootArea.width(), rootArea.height());
    if (!w->buffer_) return Error{"no pixel buffer"};

    // Collects X errors from the requests up to syncOk, which are otherwise reported only later
    // and asynchronously.
    ErrorTrap trap(d);
    Window root = DefaultRootWindow(d);
    const unsigned width = rootArea.width(), height = rootArea.height();
    w->colormap_ = XCreateColormap(d, root, visual.visual, AllocNone);
    KeptPixmap& kept = w->session_->windowPixmap;
    // Only an exact size match is reused; release empties the kept slot, so two windows never
    // share one pixmap.
    if (kept.pixmap && kept.width == rootArea.width() && kept.height == rootArea.height()) {
        w->pixmap_ = kept.pixmap.release();
    } else {
        w->pixmap_ = XCreatePixmap(d, root, width, height, 32);
    }
    w->gc_ = XCreateGC(d, w->pixmap_, 0, nullptr);
    XSetForeground(d, w->gc_, 0);  // fully transparent until the first blit
    XFillRectangle(d, w->pixmap_, w->gc_, 0, 0, width, height);

    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = w->colormap_;
    a.border_pixel = 0;
    a.background_pixmap = w->pixmap_;
    a.event_mask = eventMask;
    w->window_ =
        XCreateWindow(d, root, rootArea.min.x, rootArea.min.y, width, height, 0, 32, InputOutput, visual.visual,
                      CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &a);
    nameWindow(d, w->window_, role);
    // A window this large can exhaust the server's memory; nothing is left
    // half made when it says so.
    if (!trap.syncOk()) {
        // The destructor frees whatever was already made.
        w.reset();
        return Error{"XCreateWindow failed"};
    }
    return w;
}

ArgbWindow::~ArgbWindow() {
    Display* d = display();
    if (window_) {
        events().unwatch(window_);
        XDestroyWindow(d, window_);
    }
    if (buffer_) {
        // A put still in flight must finish before the buffer passes to another window.
        buffer_->waitPut();
        session_->windowBuffers.give(std::move(buffer_));
    }
    if (gc_) XFreeGC(d, gc_);
    if (pixmap_) {
        // The larger of the two is kept.
        KeptPixmap& kept = session_->windowPixmap;
        // For example, a kept 1920x1080 pixmap (2073600 pixels) outlasts a closing 800x600 one,
        // which is freed; otherwise the closing one replaces it. The long products avoid int
        // overflow.
        if (kept.pixmap && static_cast<long>(kept.width) * kept.height >= static_cast<long>(width()) * height()) {
            XFreePixmap(d, pixmap_);
        } else {
            kept.pixmap.reset(pixmap_, FreePixmap{d});
            kept.width = width();
            kept.height = height();
        }
    }
    if (colormap_) XFreeColormap(d, colormap_);
    XFlush(d);
}

void ArgbWindow::upload(const RgbaImage& image, const Rect& dirty, const RgbaImage* below) {
    // Pictures of another size, or invalid ones, are silently ignored.
    if (image.width != width() || image.height != height() || !image.valid()) return;
    // A dirty rect of (-10,-10)-(50,50) becomes (0,0)-(50,50).
    const Rect r = dirty.canonical().intersect(Rect{{0, 0}, {width(), height()}});
    if (r.empty()) return;
    // The previous put may still read the shared buffer.
    buffer_->waitPut();
    if (below) {
        rgbaOverToBgra(image, *below, r, buffer_->data(), buffer_->stride());
    } else {
        rgbaToBgra(image, r, buffer_->data(), buffer_->stride());
    }
    buffer_->put(pixmap_, gc_, r, r.min.x, r.min.y);
    // Clearing repaints from the background pixmap; False means no Expose events are sent.
    XClearArea(display(), window_, r.min.x, r.min.y, r.width(), r.height(), False);
    XFlush(display());
}

void ArgbWindow::show() {
    if (mapped_) return;
    XMapRaised(display(), window_);
    // Override-redirect: mapped at once, no window manager in between, so
    // after the round trip the window is viewable and can be grabbed.
    XSync(display(), False);
    mapped_ = true;
}

void ArgbWindow::raise() {
    XRaiseWindow(display(), window_);
    XFlush(display());
}

}  // namespace mivra::platform::linux_backend
