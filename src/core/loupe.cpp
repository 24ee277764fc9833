#include "core/loupe.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/draw.h"
#include "core/overlay_font.h"

namespace mivra {

namespace {

constexpr RGBA kLoupeBlack{0, 0, 0, 255};
constexpr RGBA kLoupeWhite{255, 255, 255, 255};
constexpr RGBA kBeyondPicture{48, 48, 48, 255};
constexpr RGBA kLabelBackground{24, 24, 24, 255};
constexpr int kPictureSide = kLoupeSpan * kLoupeZoom;
constexpr int kCentreCell = kLoupeSpan / 2;
// Rows of the label's two lines below the picture, from its top.
constexpr int kColourLine = 11, kCoordinatesLine = 31;

RGBA loupeSource(const RgbaImage& picture, int x, int y) {
    if (!picture.valid() || x < 0 || y < 0 || x >= picture.width || y >= picture.height) return kBeyondPicture;
    const uint8_t* s = picture.at(x, y);
    return {s[0], s[1], s[2], 255};
}

// The one-pixel outline of r, inside clip (which lies inside the image).
void loupeRing(RgbaImage& img, const Rect& r, RGBA c, const Rect& clip) {
    fillRect(img, Rect{r.min, {r.max.x, r.min.y + 1}}.intersect(clip), c);
    fillRect(img, Rect{{r.min.x, r.max.y - 1}, r.max}.intersect(clip), c);
    fillRect(img, Rect{{r.min.x, r.min.y}, {r.min.x + 1, r.max.y}}.intersect(clip), c);
    fillRect(img, Rect{{r.max.x - 1, r.min.y}, r.max}.intersect(clip), c);
}

// Black over light pixels, white over dark ones, so the crosshair shows on
// any colour.
RGBA contrastFor(const uint8_t* px) {
    const int luma = (px[0] * 299 + px[1] * 587 + px[2] * 114) / 1000;
    return luma >= 128 ? kLoupeBlack : kLoupeWhite;
}

// A one-pixel line over the magnified picture, each pixel in the colour that
// contrasts with what lies under it.
void loupeArm(RgbaImage& img, const Rect& line, const Rect& clip) {
    const Rect r = line.intersect(clip);
    for (int y = r.min.y; y < r.max.y; ++y) {
        for (int x = r.min.x; x < r.max.x; ++x) setPixel(img.at(x, y), contrastFor(img.at(x, y)));
    }
}

void drawLoupePicture(RgbaImage& img, const RgbaImage& picture, Point p, const Rect& area, const Rect& clip) {
    const Rect r = area.intersect(clip);
    RGBA row[kLoupeSpan];
    for (int y = r.min.y; y < r.max.y; ++y) {
        const int sy = p.y - kCentreCell + (y - area.min.y) / kLoupeZoom;
        for (int i = 0; i < kLoupeSpan; ++i) row[i] = loupeSource(picture, p.x - kCentreCell + i, sy);
        for (int x = r.min.x; x < r.max.x; ++x) setPixel(img.at(x, y), row[(x - area.min.x) / kLoupeZoom]);
    }
    // A white and a black ring just outside the centre cell, and arms from
    // the picture's edges to the rings through the cell's middle.
    const Rect cell =
        rectXYWH(area.min.x + kCentreCell * kLoupeZoom, area.min.y + kCentreCell * kLoupeZoom, kLoupeZoom, kLoupeZoom);
    const Rect white{{cell.min.x - 1, cell.min.y - 1}, {cell.max.x + 1, cell.max.y + 1}};
    const Rect black{{cell.min.x - 2, cell.min.y - 2}, {cell.max.x + 2, cell.max.y + 2}};
    const int midX = cell.min.x + kLoupeZoom / 2, midY = cell.min.y + kLoupeZoom / 2;
    loupeArm(img, {{area.min.x, midY}, {black.min.x, midY + 1}}, r);
    loupeArm(img, {{black.max.x, midY}, {area.max.x, midY + 1}}, r);
    loupeArm(img, {{midX, area.min.y}, {midX + 1, black.min.y}}, r);
    loupeArm(img, {{midX, black.max.y}, {midX + 1, area.max.y}}, r);
    loupeRing(img, white, kLoupeWhite, r);
    loupeRing(img, black, kLoupeBlack, r);
}

int loupeAxis(int pointer, int lo, int hi, int size) {
    int start = pointer + kLoupeGap;
    if (start + size > hi) start = pointer - kLoupeGap - size;
    // Clamped to the low edge last: a monitor smaller than the loupe keeps
    // its top-left part.
    return std::max(lo, std::min(start, hi - size));
}

}  // namespace

Rect loupeBox(Point p, const Rect& monitor) {
    return rectXYWH(loupeAxis(p.x, monitor.min.x, monitor.max.x, kLoupeWidth),
                    loupeAxis(p.y, monitor.min.y, monitor.max.y, kLoupeHeight), kLoupeWidth, kLoupeHeight);
}

std::string loupeColourText(const RgbaImage& picture, Point p) {
    if (!picture.valid() || !imageRect(picture).contains(p)) return {};
    const uint8_t* s = picture.at(p.x, p.y);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", s[0], s[1], s[2]);
    return text;
}

std::string loupeCoordinatesText(Point p, Point origin) {
    return std::to_string(p.x + origin.x) + ", " + std::to_string(p.y + origin.y);
}

void drawLoupe(RgbaImage& img, const RgbaImage& picture, Point p, const Rect& box, Point origin, const Rect& clip) {
    const Rect area = box.intersect(clip).intersect(imageRect(img));
    if (area.empty()) return;
    // The picture and the label cover everything inside the two rings.
    loupeRing(img, box, kLoupeBlack, area);
    loupeRing(img, {{box.min.x + 1, box.min.y + 1}, {box.max.x - 1, box.max.y - 1}}, kLoupeWhite, area);
    const Point inner{box.min.x + kLoupeFrame, box.min.y + kLoupeFrame};
    drawLoupePicture(img, picture, p, rectXYWH(inner.x, inner.y, kPictureSide, kPictureSide), area);

    const Rect label = rectXYWH(inner.x, inner.y + kPictureSide, kPictureSide, kLoupeLabelHeight);
    const Rect labelArea = label.intersect(area);
    if (labelArea.empty()) return;
    fillRect(img, labelArea, kLabelBackground);
    const int cx = label.min.x + kPictureSide / 2;
    drawTextCentered(img, loupeColourText(picture, p), cx, label.min.y + kColourLine, labelArea, TextSize::Small);
    drawTextCentered(img, loupeCoordinatesText(p, origin), cx, label.min.y + kCoordinatesLine, labelArea,
                     TextSize::Small);
}

}  // namespace mivra
