// An RGBA image as every part of the program passes it around: 4 bytes a
// pixel (red, green, blue, alpha), rows top to bottom, no padding. Large
// images live in picture memory (core/picture_memory.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/picture_memory.h"

namespace mivra {

struct RgbaImage {
    int width = 0;
    int height = 0;
    PictureBytes pixels;

    RgbaImage() = default;
    // A fully transparent black image; negative sizes count as zero.
    RgbaImage(int w, int h)
        : width(w > 0 ? w : 0),
          height(h > 0 ? h : 0),
          pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0) {}

    bool empty() const { return width <= 0 || height <= 0; }

    // True when the pixel buffer really holds width × height pixels; images
    // assembled by hand can get this wrong.
    bool valid() const {
        return width >= 0 && height >= 0 &&
               pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    }

    uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }

    bool isOpaque() const {
        for (size_t i = 3; i < pixels.size(); i += 4) {
            if (pixels[i] != 255) return false;
        }
        return true;
    }
};

}  // namespace mivra
