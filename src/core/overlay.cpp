#include "core/overlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/draw.h"
#include "core/loupe.h"
#include "core/overlay_font.h"
#include "core/window_pick.h"

namespace mivra {

namespace {

constexpr RGBA kDim{0, 0, 0, 120};
constexpr RGBA kTransparent{0, 0, 0, 0};
constexpr int kAntThickness = 3;
constexpr int kMinSide = 3;

// Rectangles closer than this many pixels of waste are repainted and handed
// to the window as one: each separate piece costs a pass and a window update.
constexpr int64_t kMergeSlack = 4096;

using view = overlayPainter::view;

int64_t area(const Rect& r) { return r.empty() ? 0 : int64_t(r.width()) * r.height(); }

Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

int clampTo(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

Point centreOf(const Rect& r) { return {r.min.x + (r.max.x - r.min.x) / 2, r.min.y + (r.max.y - r.min.y) / 2}; }

// ---- Pixels ------------------------------------------------------------------

// The part of the window the frozen picture covers (all of it, unless the
// screens changed between the capture and the overlay).
Rect pictureRect(const overlay& ov) {
    if (!ov.bg || !ov.bg->valid()) return {};
    return Rect{{0, 0}, {ov.bg->width, ov.bg->height}};
}

// The dimming colour composited over a channel value v: v · 135 / 255.
struct dimTable {
    std::array<uint8_t, 256> colour{}, alpha{};
    dimTable() {
        for (unsigned v = 0; v < 256; ++v) {
            uint8_t px[4] = {uint8_t(v), 0, 0, uint8_t(v)};
            blendCoverage(px, kDim, 255);
            colour[v] = px[0];
            alpha[v] = px[3];
        }
    }
};
const dimTable& dimming() {
    static const dimTable table;
    return table;
}

// Writes the dimmed frozen picture (or the bare veil where there is no
// picture) into r.
void paintBackground(const overlay& ov, RgbaImage& img, const Rect& r) {
    const Rect pic = r.intersect(pictureRect(ov));
    fillRect(img, r, kDim);
    const dimTable& t = dimming();
    for (int y = pic.min.y; y < pic.max.y; ++y) {
        const uint8_t* s = ov.bg->at(pic.min.x, y);
        uint8_t* d = img.at(pic.min.x, y);
        for (int n = pic.width() * 4; n > 0; n -= 4, s += 4, d += 4) {
            d[0] = t.colour[s[0]];
            d[1] = t.colour[s[1]];
            d[2] = t.colour[s[2]];
            d[3] = t.alpha[s[3]];
        }
    }
}

// The inside of the selection: the undimmed picture, or a hole in the veil.
void paintInterior(const overlay& ov, RgbaImage& img, const Rect& r) {
    if (!ov.bg) {
        fillRect(img, r, kTransparent);
        return;
    }
    const Rect pic = r.intersect(pictureRect(ov)).intersect(imageRect(img));
    for (int y = pic.min.y; y < pic.max.y; ++y) {
        std::memcpy(img.at(pic.min.x, y), ov.bg->at(pic.min.x, y), size_t(pic.width()) * 4);
    }
}

std::vector<Point> hintCentres(const overlay& ov) {
    std::vector<Point> out;
    for (const Rect& m : ov.displays) {
        const Point c = centreOf(m);
        out.push_back({c.x - ov.bounds.min.x, c.y - ov.bounds.min.y});
    }
    return out;
}

// What lies over the background, limited to clip; the loupe over everything.
void paintMarks(const overlay& ov, const view& v, RgbaImage& img, const Rect& clip) {
    if (v.selection) {
        paintInterior(ov, img, v.sel.intersect(clip));
        drawMarchingAnts(img, v.sel, kAntThickness, v.phase, clip);
        drawTextCentered(img, v.label, v.centre.x, v.centre.y, clip);
    }
    if (v.hint) {
        for (Point c : hintCentres(ov)) drawTextCentered(img, ov.hint, c.x, c.y, clip);
    }
    if (v.loupe) drawLoupe(img, *ov.bg, v.loupeAt, v.loupeBox, ov.bounds.min, clip);
}

// a without b, in up to four pieces.
void subtract(const Rect& a, const Rect& b, std::vector<Rect>& out) {
    const Rect common = a.intersect(b);
    if (a.empty()) return;
    if (common.empty()) {
        out.push_back(a);
        return;
    }
    out.push_back({a.min, {a.max.x, common.min.y}});
    out.push_back({{a.min.x, common.max.y}, a.max});
    out.push_back({{a.min.x, common.min.y}, {common.min.x, common.max.y}});
    out.push_back({{common.max.x, common.min.y}, {a.max.x, common.max.y}});
}

// Exactly what render draws, limited to clip. The loupe covers its box
// whole whatever lies under it, so nothing is drawn there beneath it.
void paintRegion(const overlay& ov, const view& v, RgbaImage& img, const Rect& clip) {
    if (!v.loupe || clip.intersect(v.loupeBox).empty()) {
        paintBackground(ov, img, clip);
        paintMarks(ov, v, img, clip);
        return;
    }
    std::vector<Rect> around;
    subtract(clip, v.loupeBox, around);
    for (const Rect& r : around) {
        if (r.empty()) continue;
        paintBackground(ov, img, r);
        paintMarks(ov, v, img, r);
    }
    drawLoupe(img, *ov.bg, v.loupeAt, v.loupeBox, ov.bounds.min, clip);
}

// ---- What changed ------------------------------------------------------------

// The monitor holding p, in window coordinates; none over a gap between
// monitors.
std::optional<Rect> monitorAt(const overlay& ov, Point p) {
    const Point v{p.x + ov.bounds.min.x, p.y + ov.bounds.min.y};
    for (const Rect& m : ov.displays) {
        if (!m.contains(v)) continue;
        const Rect inside = m.intersect(ov.bounds);
        if (!inside.empty()) return inside.translated({-ov.bounds.min.x, -ov.bounds.min.y});
    }
    return std::nullopt;
}

bool loupeShown(const overlay& ov) { return ov.loupe && ov.bg && ov.pointer && ov.w > 0 && ov.h > 0; }

void placeLoupe(const overlay& ov, view& v) {
    v.loupe = loupeShown(ov);
    if (!v.loupe) return;
    // A drag captures the pointer, whose reported place may then lie beyond
    // the window; the loupe stays at the screen's edge.
    v.loupeAt = {clampTo(ov.pointer->x, 0, ov.w - 1), clampTo(ov.pointer->y, 0, ov.h - 1)};
    const Rect window{{0, 0}, {ov.w, ov.h}};
    v.loupeBox = loupeBox(v.loupeAt, monitorAt(ov, v.loupeAt).value_or(window));
}

view viewOf(const overlay& ov) {
    view v;
    placeLoupe(ov, v);
    const bool chosen = ov.dragging || ov.hasSel;
    v.hint = !chosen;
    v.selection = chosen || ov.hover.has_value();
    if (!v.selection) return v;
    // A window's outline stands still: the ants crawl only during a drag.
    v.sel = chosen ? selectionRect(ov) : *ov.hover;
    v.phase = chosen ? ov.phase : 0;
    v.label = sizeLabel(v.sel);
    v.centre = centreOf(v.sel);
    v.labelBox = textCenteredBounds(v.label, v.centre.x, v.centre.y);
    return v;
}

// The four sides of the ant border, as drawMarchingAnts lays them out.
std::array<Rect, 4> antBands(const view& v) {
    if (!v.selection) return {};
    const Rect& r = v.sel;
    const int t = kAntThickness, left = r.min.x - t, right = r.max.x + t;
    return {Rect{{left, r.min.y - t}, {right, r.min.y}}, Rect{{left, r.max.y}, {right, r.max.y + t}},
            Rect{{left, r.min.y}, {r.min.x, r.max.y}}, Rect{{r.max.x, r.min.y}, {right, r.max.y}}};
}

void symmetricDifference(const Rect& a, const Rect& b, std::vector<Rect>& out) {
    subtract(a, b, out);
    subtract(b, a, out);
}

// Every pixel is a function of its membership in the selection, in each ant
// band, in the label's box, in the hints' boxes and in the loupe's box, and
// of the phase, the texts and the magnified place; only where one of those
// differs can the pixel differ.
std::vector<Rect> changedAreas(const overlay& ov, const view& a, const view& b) {
    std::vector<Rect> out;
    symmetricDifference(a.selection ? a.sel : Rect{}, b.selection ? b.sel : Rect{}, out);
    const auto bandsA = antBands(a), bandsB = antBands(b);
    const bool sameDashes = a.selection && b.selection && a.phase == b.phase;
    for (size_t k = 0; k < bandsA.size(); ++k) {
        if (sameDashes) {
            symmetricDifference(bandsA[k], bandsB[k], out);
        } else {
            out.push_back(bandsA[k]);
            out.push_back(bandsB[k]);
        }
    }
    if (a.selection != b.selection || a.label != b.label || a.centre != b.centre) {
        out.push_back(a.labelBox);
        out.push_back(b.labelBox);
    }
    // Where the hint overlaps other changes it is drawn again with them.
    if (a.hint != b.hint) {
        for (Point c : hintCentres(ov)) out.push_back(textCenteredBounds(ov.hint, c.x, c.y));
    }
    // The loupe hides what lies under it and shows what lies under the
    // pointer: both of its places change when it moves.
    if (a.loupe != b.loupe || a.loupeAt != b.loupeAt || a.loupeBox != b.loupeBox) {
        if (a.loupe) out.push_back(a.loupeBox);
        if (b.loupe) out.push_back(b.loupeBox);
    }
    return out;
}

// Clips to the window, drops empty pieces and joins pieces whose common
// bounding box wastes little.
std::vector<Rect> consolidate(std::vector<Rect> rects, const Rect& window) {
    std::vector<Rect> out;
    for (const Rect& r : rects) {
        const Rect c = r.intersect(window);
        if (!c.empty()) out.push_back(c);
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < out.size() && !merged; ++i) {
            for (size_t j = i + 1; j < out.size() && !merged; ++j) {
                const Rect u = unite(out[i], out[j]);
                if (area(u) <= area(out[i]) + area(out[j]) + kMergeSlack) {
                    out[i] = u;
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    return out;
}

}  // namespace

overlay newOverlay(const Rect& bounds, std::vector<Rect> displays, std::string hint, const RgbaImage* bg,
                   const std::vector<Rect>& windows) {
    overlay ov;
    for (const Rect& w : windows) {
        const Rect inside = w.intersect(bounds);
        if (!inside.empty()) ov.windows.push_back(inside.translated({-bounds.min.x, -bounds.min.y}));
    }
    ov.bounds = bounds;
    ov.w = bounds.width();
    ov.h = bounds.height();
    ov.displays = std::move(displays);
    ov.hint = std::move(hint);
    ov.bg = bg;
    return ov;
}

Rect selectionRect(const overlay& ov) {
    // Clamping each edge, rather than intersecting, keeps a rectangle that is
    // still empty (a click, a straight line) where the mouse is, so its
    // border and "0 × 200" label are drawn there and not at the origin.
    const int x0 = std::min(ov.start.x, ov.cur.x), x1 = std::max(ov.start.x, ov.cur.x);
    const int y0 = std::min(ov.start.y, ov.cur.y), y1 = std::max(ov.start.y, ov.cur.y);
    return {{clampTo(x0, 0, ov.w), clampTo(y0, 0, ov.h)}, {clampTo(x1, 0, ov.w), clampTo(y1, 0, ov.h)}};
}

namespace {

// The pointer is now at p: a new window may lie under it. True when the
// outline changed.
bool pointerAt(overlay& ov, Point p) {
    ov.pointer = p;
    if (ov.dragging || ov.hasSel) return false;
    const std::optional<Rect> hover = windowAt(ov.windows, p);
    if (hover == ov.hover) return false;
    ov.hover = hover;
    return true;
}

void choose(overlay& ov, const Rect& windowRect) {
    ov.result = windowRect.translated(ov.bounds.min);
    ov.ok = true;
    ov.done = true;
}

// The monitor under the pointer, in window coordinates; none while the
// pointer is unknown or over a gap between monitors.
std::optional<Rect> monitorUnderPointer(const overlay& ov) {
    if (!ov.pointer) return std::nullopt;
    return monitorAt(ov, *ov.pointer);
}

bool movePointerBy(overlay& ov, int dx, int dy) {
    if (!ov.pointer || ov.w <= 0 || ov.h <= 0) return false;
    const Point p{clampTo(ov.pointer->x + dx, 0, ov.w - 1), clampTo(ov.pointer->y + dy, 0, ov.h - 1)};
    ov.movePointer = p;
    pointerAt(ov, p);
    if (ov.dragging) ov.cur = p;
    return true;
}

bool handleKey(overlay& ov, const overlayEvent& e) {
    const int step = e.shift ? 10 : 1;
    switch (e.key) {
        case OverlayKey::Monitor:
            if (auto m = monitorUnderPointer(ov)) choose(ov, *m);
            return false;
        case OverlayKey::All:
            choose(ov, {{0, 0}, {ov.w, ov.h}});
            return false;
        case OverlayKey::Loupe:
            // Without a frozen picture there is nothing to magnify, and a
            // choice the user cannot see is not taken.
            if (!ov.bg) return false;
            ov.loupe = !ov.loupe;
            return true;
        case OverlayKey::Left:
            return movePointerBy(ov, -step, 0);
        case OverlayKey::Right:
            return movePointerBy(ov, step, 0);
        case OverlayKey::Up:
            return movePointerBy(ov, 0, -step);
        case OverlayKey::Down:
            return movePointerBy(ov, 0, step);
    }
    return false;
}

}  // namespace

bool handleEvent(overlay& ov, const overlayEvent& e) {
    using Kind = overlayEvent::Kind;
    switch (e.kind) {
        case Kind::LeftDown:
            ov.pointer = e.p;
            ov.dragging = true;
            ov.hasSel = false;
            ov.start = ov.cur = e.p;
            return true;
        case Kind::MouseMove: {
            if (!ov.dragging) {
                const bool moved = ov.pointer != e.p;
                const bool outlineChanged = pointerAt(ov, e.p);
                return outlineChanged || (moved && loupeShown(ov));
            }
            ov.pointer = e.p;
            ov.cur = e.p;
            return true;
        }
        case Kind::LeftUp: {
            if (!ov.dragging) return false;
            ov.dragging = false;
            ov.cur = e.p;
            const Rect s = selectionRect(ov);
            if (s.width() < kMinSide || s.height() < kMinSide) {
                // A click that did not drag picks the window it went down on.
                const bool click = s.width() < kMinSide && s.height() < kMinSide;
                if (auto w = windowAt(ov.windows, ov.start); click && w) {
                    choose(ov, *w);
                    return false;
                }
                ov.hover.reset();
                pointerAt(ov, e.p);
                return true;  // the hint comes back
            }
            ov.hasSel = true;
            choose(ov, s);
            return false;
        }
        case Kind::Timer:
            if (!ov.dragging) return false;
            ov.phase += 1;
            return true;
        case Kind::KeyEscape:
        case Kind::RightDown:
            ov.ok = false;
            ov.done = true;
            return false;
        case Kind::Key:
            return handleKey(ov, e);
    }
    return false;
}

std::string sizeLabel(const Rect& r) { return std::to_string(r.width()) + " \u00d7 " + std::to_string(r.height()); }

void render(const overlay& ov, RgbaImage& img) {
    const Rect whole = imageRect(img);
    if (ov.bg) {
        fillRect(img, whole, kTransparent);
        paintInterior(ov, img, whole);
        for (size_t i = 0; i < img.pixels.size(); i += 4) blendCoverage(&img.pixels[i], kDim, 255);
    } else {
        fillRect(img, whole, kDim);
    }
    paintMarks(ov, viewOf(ov), img, whole);
}

std::vector<Rect> overlayPainter::paint(const overlay& ov, RgbaImage& img) {
    view next = viewOf(ov);
    std::vector<Rect> dirty;
    if (!painted_) {
        // render draws the same pixels, but dims by compositing pixel by
        // pixel; this path takes about half as long on a full screen.
        dirty.push_back(imageRect(img));
        paintRegion(ov, next, img, dirty.back());
    } else {
        dirty = consolidate(changedAreas(ov, shown_, next), imageRect(img));
        for (const Rect& r : dirty) paintRegion(ov, next, img, r);
    }
    painted_ = true;
    shown_ = std::move(next);
    return dirty;
}

}  // namespace mivra
