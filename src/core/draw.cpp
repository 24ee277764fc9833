#include "core/draw.h"

#include <algorithm>

namespace mivra {

namespace {

constexpr RGBA kAntWhite{255, 255, 255, 255};
constexpr RGBA kAntBlack{0, 0, 0, 255};

RGBA antColour(int i, int phase) { return ((i + phase) / 6) % 2 == 0 ? kAntWhite : kAntBlack; }

// One side of the ant border; `alongX` says whether the dash index is x
// (horizontal sides) or y (vertical sides).
void drawAntBand(RgbaImage& img, const Rect& band, bool alongX, int phase, const Rect& clip) {
    const Rect r = band.intersect(clip).intersect(imageRect(img));
    for (int y = r.min.y; y < r.max.y; ++y) {
        uint8_t* p = img.at(r.min.x, y);
        for (int x = r.min.x; x < r.max.x; ++x, p += 4) setPixel(p, antColour(alongX ? x : y, phase));
    }
}

// Sets the pixels of r (clipped to the image) for which `inside` holds.
template <class Inside>
void fillWhere(RgbaImage& img, const Rect& r, RGBA c, Inside inside) {
    const Rect v = r.intersect(imageRect(img));
    for (int y = v.min.y; y < v.max.y; ++y) {
        for (int x = v.min.x; x < v.max.x; ++x) {
            if (inside(x, y)) setPixel(img.at(x, y), c);
        }
    }
}

// How far a coordinate lies beyond the straight part of one axis.
int cornerDistance(int v, int lo, int hi, int radius) {
    if (v < lo + radius) return lo + radius - v;
    if (v > hi - radius - 1) return v - (hi - radius - 1);
    return 0;
}

}  // namespace

RGBA toRGBA(RGBA c) { return c; }

RGBA toRGBA(NRGBA c) {
    // 16-bit intermediate precision, as colour libraries commonly convert.
    const uint32_t a16 = c.a * 0x101u;
    auto channel = [a16](uint8_t v) { return static_cast<uint8_t>((v * 0x101u * a16 / 0xffffu) >> 8); };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

void fillRect(RgbaImage& img, const Rect& r, RGBA c) {
    const Rect v = r.intersect(imageRect(img));
    for (int y = v.min.y; y < v.max.y; ++y) {
        uint8_t* p = img.at(v.min.x, y);
        for (int x = v.min.x; x < v.max.x; ++x, p += 4) setPixel(p, c);
    }
}

void drawMarchingAnts(RgbaImage& img, const Rect& r, int thickness, int phase) {
    drawMarchingAnts(img, r, thickness, phase, imageRect(img));
}

void drawMarchingAnts(RgbaImage& img, const Rect& r, int t, int phase, const Rect& clip) {
    const int left = r.min.x - t, right = r.max.x + t;
    drawAntBand(img, {{left, r.min.y - t}, {right, r.min.y}}, true, phase, clip);
    drawAntBand(img, {{left, r.max.y}, {right, r.max.y + t}}, true, phase, clip);
    drawAntBand(img, {{left, r.min.y}, {r.min.x, r.max.y}}, false, phase, clip);
    drawAntBand(img, {{r.max.x, r.min.y}, {right, r.max.y}}, false, phase, clip);
}

bool insideRound(int x, int y, const Rect& r, int radius) {
    const int dx = cornerDistance(x, r.min.x, r.max.x, radius);
    const int dy = cornerDistance(y, r.min.y, r.max.y, radius);
    return dx * dx + dy * dy <= radius * radius;
}

void fillRoundRect(RgbaImage& img, const Rect& r, int radius, RGBA c) {
    fillWhere(img, r, c, [&](int x, int y) { return insideRound(x, y, r, radius); });
}

void strokeRoundRect(RgbaImage& img, const Rect& r, int radius, RGBA c) {
    const Rect inner = Rect{{r.min.x + 1, r.min.y + 1}, {r.max.x - 1, r.max.y - 1}}.canonical();
    // A negative inner radius would count the outer edge as inside and leave
    // a square outline (radius 0) empty.
    const int innerRadius = std::max(radius - 1, 0);
    fillWhere(img, r, c,
              [&](int x, int y) { return insideRound(x, y, r, radius) && !insideRound(x, y, inner, innerRadius); });
}

void fillCircle(RgbaImage& img, int cx, int cy, int radius, RGBA c) {
    const Rect box{{cx - radius, cy - radius}, {cx + radius + 1, cy + radius + 1}};
    fillWhere(img, box, c, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; });
}

Rect centerSquare(const Rect& r, int size) {
    const int x = r.min.x + (r.max.x - r.min.x) / 2 - size / 2;
    const int y = r.min.y + (r.max.y - r.min.y) / 2 - size / 2;
    return Rect{{x, y}, {x + size, y + size}}.canonical();
}

}  // namespace mivra
