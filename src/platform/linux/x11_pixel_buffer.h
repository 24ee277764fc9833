// A client-side picture of 32 bits a pixel that the X server fills or reads
// through shared memory when it can (MIT-SHM on a local server), else
// through the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

class PixelBuffer {
public:
    // Null when the visual's pixels are not 32-bit B, G, R(, A) words or the
    // memory cannot be had.
    static std::unique_ptr<PixelBuffer> create(Display* display, Visual* visual, int depth, int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(image_->data); }
    size_t stride() const { return static_cast<size_t>(image_->bytes_per_line); }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    bool shared() const { return shm_.shmaddr != nullptr; }
    bool fits(Display* display, Visual* visual, int depth, int width, int height) const {
        return display == display_ && visual == visual_ && depth == image_->depth && width == image_->width &&
               height == image_->height;
    }

    // Fills the whole buffer from the drawable's pixels at (x, y); the area
    // must lie inside the drawable.
    bool get(Drawable drawable, int x, int y);
    // Sends the part `src` of the buffer to (dstX, dstY) of the drawable. The
    // buffer must not be written again before waitPut.
    void put(Drawable drawable, GC gc, const Rect& src, int dstX, int dstY);
    // Returns once the server has read what put sent.
    void waitPut();

private:
    PixelBuffer(Display* display, Visual* visual, XImage* image, XShmSegmentInfo shm)
        : display_(display), visual_(visual), image_(image), shm_(shm) {
        // A shared image finds its segment through this pointer.
        if (shared()) image_->obdata = reinterpret_cast<char*>(&shm_);
    }

    Display* display_;
    Visual* visual_;
    XImage* image_;
    XShmSegmentInfo shm_;
    bool putPending_ = false;
};

// Keeps one buffer between uses. Fresh memory of tens of megabytes is slow
// to come by (every page faults, on our side and in the server, which on a
// busy virtual machine costs more than the copying), so repeated grabs and
// overlays of one size reuse the same pages. It must be emptied before its
// display closes.
class PixelBufferSlot {
public:
    // The kept buffer when it fits, else a new one (null as create says).
    std::unique_ptr<PixelBuffer> take(Display* display, Visual* visual, int depth, int width, int height);
    // Keeps `buffer` unless the one kept already is larger.
    void give(std::unique_ptr<PixelBuffer> buffer);
    void clear() { kept_.reset(); }

private:
    std::unique_ptr<PixelBuffer> kept_;
};

// True when the visual's 32-bit pixels are B, G, R(, A) bytes in memory.
bool isBgrxVisual(const Visual* visual);

}  // namespace mivra::platform::linux_backend
