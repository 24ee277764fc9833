/*
 * Grabs part of the X root window into an RGBA image. The requested area is clipped to the root's
 * size, read through a pixel buffer taken from a reusable slot or made for this grab, and
 * converted into the image at the clipped part's offset.
 */
#include "platform/linux/screen_capture.h"

#include "platform/linux/bgra_pixels.h"
#include "platform/linux/memory_reuse.h"
#include "platform/linux/x11_pixel_buffer.h"

namespace mivra::platform::linux_backend {

namespace {

// Writes only the alpha byte (indices 3, 7, 11, ...) of each pixel; called only when the grab
// covers less than the image.
void fillOpaqueBlack(RgbaImage& image) {
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
}

}  // namespace

Result<RgbaImage> captureRoot(Display* display, const Rect& rootArea, PixelBufferSlot* slot) {
    if (rootArea.empty()) return Error{"empty region"};
    notePictureUse();
    const int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Window ignoredRoot = 0;
    int rx = 0, ry = 0;
    unsigned rw = 0, rh = 0, border = 0, rootDepth = 0;
    if (!XGetGeometry(display, root, &ignoredRoot, &rx, &ry, &rw, &rh, &border, &rootDepth)) {
        return Error{"XGetGeometry failed"};
    }
    // The server refuses a grab that reaches beyond the root window.
    const Rect inside = rootArea.intersect(Rect{{0, 0}, {static_cast<int>(rw), static_cast<int>(rh)}});
    // The image keeps the full requested size even when clipped: a rootArea from x = -10, 100
    // wide, gives inside from 0, 90 wide, placed at image column 10.
    RgbaImage image(rootArea.width(), rootArea.height());
    if (inside != rootArea) fillOpaqueBlack(image);
    if (inside.empty()) return image;

    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    auto buffer = slot ? slot->take(display, visual, depth, inside.width(), inside.height())
                       : PixelBuffer::create(display, visual, depth, inside.width(), inside.height());
    if (!buffer) return Error{"unsupported screen format"};
    struct GiveBack {
        PixelBufferSlot* slot;
        std::unique_ptr<PixelBuffer>& buffer;
        // Returns the buffer to the slot on every exit from here on, the XGetImage failure
        // included.
        ~GiveBack() {
            if (slot) slot->give(std::move(buffer));
        }
    } giveBack{slot, buffer};
    if (!buffer->get(root, inside.min.x, inside.min.y)) return Error{"XGetImage failed"};
    const Point at{inside.min.x - rootArea.min.x, inside.min.y - rootArea.min.y};
    if (inside == rootArea) {
        bgrxToRgba(buffer->data(), buffer->stride(), inside.width(), inside.height(), image.pixels.data());
    } else {
        // The clipped part is narrower than the image, so each buffer row is converted alone into
        // its image row at column at.x.
        for (int y = 0; y < inside.height(); ++y) {
            bgrxToRgba(buffer->data() + y * buffer->stride(), buffer->stride(), inside.width(), 1,
                       image.at(at.x, at.y + y));
        }
    }
    return image;
}

}  // namespace mivra::platform::linux_backend
