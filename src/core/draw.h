// Drawing into canvas images: RGBA images holding premultiplied alpha, as
// per-pixel-alpha windows expect them. Every primitive writes premultiplied
// values and ignores pixels outside the image.
#pragma once

#include <cstdint>

#include "core/geometry.h"
#include "core/image.h"

namespace mivra {

// A premultiplied colour: each colour channel is at most alpha.
struct RGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RGBA&) const = default;
};

// A colour with straight (not premultiplied) alpha.
struct NRGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const NRGBA&) const = default;
};

RGBA toRGBA(RGBA c);
RGBA toRGBA(NRGBA c);

// The image's own rectangle, (0, 0)–(width, height).
inline Rect imageRect(const RgbaImage& img) { return {{0, 0}, {img.width, img.height}}; }

// Replaces the pixel at p by c.
inline void setPixel(uint8_t* p, RGBA c) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

// Replaces every pixel of r by c.
void fillRect(RgbaImage& img, const Rect& r, RGBA c);

// A band `thickness` pixels wide just outside r, in 6-pixel dashes alternating
// opaque white and black; each step of `phase` moves the dashes one pixel
// toward smaller x on the horizontal sides and smaller y on the vertical ones.
// Only pixels inside `clip` are written.
void drawMarchingAnts(RgbaImage& img, const Rect& r, int thickness, int phase);
void drawMarchingAnts(RgbaImage& img, const Rect& r, int thickness, int phase, const Rect& clip);

// Whether pixel (x, y) of r lies inside r with its corners rounded by `radius`
// (hard-edged, no anti-aliasing).
bool insideRound(int x, int y, const Rect& r, int radius);
void fillRoundRect(RgbaImage& img, const Rect& r, int radius, RGBA c);
// A one-pixel outline of the rounded rectangle.
void strokeRoundRect(RgbaImage& img, const Rect& r, int radius, RGBA c);
void fillCircle(RgbaImage& img, int cx, int cy, int radius, RGBA c);

// The size × size square centred in r.
Rect centerSquare(const Rect& r, int size);

// Source-over of c scaled by `coverage` (0–255) onto the pixel at p.
inline void blendCoverage(uint8_t* p, RGBA c, unsigned coverage) {
    auto div255 = [](unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; };
    const unsigned sr = div255(c.r * coverage), sg = div255(c.g * coverage);
    const unsigned sb = div255(c.b * coverage), sa = div255(c.a * coverage);
    const unsigned keep = 255 - sa;
    p[0] = static_cast<uint8_t>(sr + div255(p[0] * keep));
    p[1] = static_cast<uint8_t>(sg + div255(p[1] * keep));
    p[2] = static_cast<uint8_t>(sb + div255(p[2] * keep));
    p[3] = static_cast<uint8_t>(sa + div255(p[3] * keep));
}

}  // namespace mivra
