/*
 * Moves pixels between the program's RGBA images and the X server's 32-bit BGRA or BGRX buffers,
 * one word per pixel. It also lays premultiplied pixels over an opaque picture, and turns an
 * image's alpha into banded rectangles for window shapes. load and store go through memcpy so
 * buffers of any alignment can be read as 32-bit words. swapRedBlue's byte reasoning holds for a
 * little-endian host.
 */
#include "platform/linux/bgra_pixels.h"

#include <cstring>

namespace mivra::platform::linux_backend {

namespace {

// R, G, B, A in memory is 0xAABBGGRR read as a little-endian word; swapping
// the R and B bytes gives 0xAARRGGBB, which is B, G, R, A in memory.
inline uint32_t swapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// memcpy instead of a cast keeps unaligned pointers and strict aliasing well defined.
inline uint32_t load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// x · a / 255 rounded, exact for 8-bit values.
inline uint32_t scale(uint32_t x, uint32_t a) {
    // Adding 128 rounds, and adding t>>8 stands in for the division by 255. Example x=255, a=255:
    // t=65153, t>>8=254, 65407>>8=255. Example x=128, a=128: t=16512, 16576>>8=64, matching 64.25
    // rounded.
    uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

// Returns half-open [start, end) column runs of nonzero alpha in row y, from left to right. A
// fully transparent row gives an empty list.
std::vector<std::pair<int, int>> rowRuns(const RgbaImage& image, int y) {
    std::vector<std::pair<int, int>> runs;
    const uint8_t* row = image.at(0, y);
    int x = 0;
    while (x < image.width) {
        while (x < image.width && row[x * 4 + 3] == 0) ++x;
        const int start = x;
        while (x < image.width && row[x * 4 + 3] != 0) ++x;
        if (x > start) runs.emplace_back(start, x);
    }
    return runs;
}

}  // namespace

void bgrxToRgba(const uint8_t* src, size_t srcStride, int w, int h, uint8_t* dst) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<size_t>(y) * w * 4;
        // The fourth source byte is unused on BGRX screens, so alpha is forced to 255 after the
        // swap.
        for (int x = 0; x < w; ++x) store(d + x * 4, swapRedBlue(load(s + x * 4)) | 0xFF000000u);
    }
}

void rgbaToBgra(const RgbaImage& image, const Rect& r, uint8_t* dst, size_t dstStride) {
    const int w = r.width();
    for (int y = r.min.y; y < r.max.y; ++y) {
        const uint8_t* s = image.at(r.min.x, y);
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride + static_cast<size_t>(r.min.x) * 4;
        for (int x = 0; x < w; ++x) store(d + x * 4, swapRedBlue(load(s + x * 4)));
    }
}

void rgbaOverToBgra(const RgbaImage& image, const RgbaImage& below, const Rect& r, uint8_t* dst, size_t dstStride) {
    const int w = r.width();
    for (int y = r.min.y; y < r.max.y; ++y) {
        const uint8_t* s = image.at(r.min.x, y);
        const uint8_t* b = below.at(r.min.x, y);
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride + static_cast<size_t>(r.min.x) * 4;
        for (int x = 0; x < w; ++x) {
            const uint8_t* sp = s + x * 4;
            const uint8_t* bp = b + x * 4;
            // Premultiplied over: the result is source plus below scaled by 255 minus the source
            // alpha. Bytes are written in B, G, R order, so dst[0] takes the blue values at index
            // 2.
            const uint32_t keep = 255u - sp[3];
            d[x * 4 + 0] = static_cast<uint8_t>(sp[2] + scale(bp[2], keep));
            d[x * 4 + 1] = static_cast<uint8_t>(sp[1] + scale(bp[1], keep));
            d[x * 4 + 2] = static_cast<uint8_t>(sp[0] + scale(bp[0], keep));
            d[x * 4 + 3] = 255;
        }
    }
}

std::vector<Rect> visibleArea(const RgbaImage& image) {
    std::vector<Rect> rects;
    std::vector<std::pair<int, int>> band;
    int bandStart = 0;
    auto flush = [&](int bandEnd) {
        for (auto [x0, x1] : band) rects.push_back({{x0, bandStart}, {x1, bandEnd}});
    };
    for (int y = 0; y < image.height; ++y) {
        auto runs = rowRuns(image, y);
        // A row whose runs equal the current band's only lengthens that band. At y 0 the empty
        // initial band is flushed, producing nothing, and fully transparent bands likewise add no
        // rectangles.
        if (y > 0 && runs == band) continue;
        flush(y);
        band = std::move(runs);
        bandStart = y;
    }
    // Closes the last band at the image height; an image of height 0 gives no rectangles.
    flush(image.height);
    return rects;
}

}  // namespace mivra::platform::linux_backend
