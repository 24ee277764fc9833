// Grabbing a rectangle of the X root window as an opaque RGBA image.
#pragma once

#include "core/image.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_pixel_buffer.h"

namespace mivra::platform::linux_backend {

// `rootArea` is in root coordinates; parts of it beyond the root window come
// out opaque black. The server's pixels arrive in a shared-memory or socket
// buffer and are converted in one pass, so at most two copies of the area
// are held at once. With a slot, the server's buffer is taken from it and
// kept there for the next grab.
Result<RgbaImage> captureRoot(Display* display, const Rect& rootArea, PixelBufferSlot* slot = nullptr);

}  // namespace mivra::platform::linux_backend
