// What the click-through canvas and the selection overlay share: an
// override-redirect window with a 32-bit ARGB visual, above the others and
// outside the window manager's care, that shows premultiplied RGBA pictures.
//
// The picture lives in a server-side pixmap that is the window's background,
// so the server repaints exposed parts by itself; a blit converts only the
// changed rectangle into a shared-memory buffer, copies it into the pixmap
// and clears that part of the window.
#pragma once

#include <memory>
#include <string>

#include "core/image.h"
#include "core/unique_resource.h"
#include "platform/linux/memory_reuse.h"
#include "platform/linux/x11_event_source.h"
#include "platform/linux/x11_pixel_buffer.h"

namespace mivra::platform::linux_backend {

struct FreePixmap {
    Display* display = nullptr;
    void operator()(Pixmap pixmap) const { XFreePixmap(display, pixmap); }
};

// A 32-bit pixmap of a closed window, kept for the next window of its size
// (the server, too, is slow to come by fresh memory).
struct KeptPixmap {
    UniqueResource<Pixmap, FreePixmap> pixmap;
    int width = 0, height = 0;
    void reset() {
        pixmap.reset();
        width = height = 0;
    }
};

// Our own connection to the display and its events, shared by the windows
// made on it.
struct X11Session {
    DisplayHandle display;
    std::unique_ptr<XEventSource> events;
    // Declared last: emptied before the display closes.
    PixelBufferSlot windowBuffers;   // the pixels of a closed window, for the next one
    PixelBufferSlot captureBuffers;  // for pictures of the screen below a window
    KeptPixmap windowPixmap;
    // Last: stops before the slots go. Empties them after a quiet period.
    std::unique_ptr<QuietPeriodRelease> release;
};

class ArgbWindow {
public:
    // `rootArea` in root coordinates; `role` names the window (WM_CLASS).
    static Result<std::unique_ptr<ArgbWindow>> create(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                      const std::string& role, long eventMask);
    ~ArgbWindow();
    ArgbWindow(const ArgbWindow&) = delete;
    ArgbWindow& operator=(const ArgbWindow&) = delete;

    const std::shared_ptr<X11Session>& session() const { return session_; }
    Display* display() const { return session_->display.get(); }
    XEventSource& events() const { return *session_->events; }
    Window window() const { return window_; }
    int width() const { return rootArea_.width(); }
    int height() const { return rootArea_.height(); }
    const Rect& rootArea() const { return rootArea_; }
    bool mapped() const { return mapped_; }

    // Shows the part `dirty` of `image` (the window's size). With `below`,
    // each pixel is first laid over the same pixel of that opaque picture.
    void upload(const RgbaImage& image, const Rect& dirty, const RgbaImage* below);
    // Maps the window on top of the others.
    void show();
    void raise();

private:
    ArgbWindow(std::shared_ptr<X11Session> session, const Rect& rootArea)
        : session_(std::move(session)), rootArea_(rootArea) {}

    std::shared_ptr<X11Session> session_;
    Rect rootArea_;
    Colormap colormap_ = 0;
    Pixmap pixmap_ = 0;
    GC gc_ = nullptr;
    Window window_ = 0;
    std::unique_ptr<PixelBuffer> buffer_;
    bool mapped_ = false;
};

}  // namespace mivra::platform::linux_backend
