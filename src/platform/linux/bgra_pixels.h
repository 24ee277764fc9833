// Pixel moves between the program's RGBA images and the X server's 32-bit
// pixels, which little-endian clients see as the bytes blue, green, red and
// alpha (or an unused byte on the 24-bit root window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "core/image.h"

namespace mivra::platform::linux_backend {

// Screen pixels to an opaque RGBA image of w × h packed into dst.
void bgrxToRgba(const uint8_t* src, size_t srcStride, int w, int h, uint8_t* dst);

// The pixels of r (inside image) to the same place of a BGRA buffer whose
// pixel (0, 0) is at dst. Premultiplied values pass unchanged.
void rgbaToBgra(const RgbaImage& image, const Rect& r, uint8_t* dst, size_t dstStride);

// As rgbaToBgra, but each premultiplied pixel is first laid over the opaque
// picture `below` (same size as image), so the result is opaque. This is
// what a compositing manager would show.
void rgbaOverToBgra(const RgbaImage& image, const RgbaImage& below, const Rect& r, uint8_t* dst, size_t dstStride);

// The image's pixels with any alpha, as rectangles banded row by row
// (equal neighbouring rows merged), in the order X's YXBanded shapes need.
std::vector<Rect> visibleArea(const RgbaImage& image);

}  // namespace mivra::platform::linux_backend
