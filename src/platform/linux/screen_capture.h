// Grabbing a rectangle of the X root window as an opaque RGBA image.
#pragma once

#include "core/image.h"
#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

// `rootArea` is in root coordinates; parts of it beyond the root window come
// out opaque black. The server's pixels arrive in a shared-memory or socket
// buffer and are converted in one pass, so at most two copies of the area
// are held at once.
Result<RgbaImage> captureRoot(Display* display, const Rect& rootArea);

}  // namespace mivra::platform::linux_backend
