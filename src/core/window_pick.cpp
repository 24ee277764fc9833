#include "core/window_pick.h"

namespace mivra {

namespace {

Rect outlineOf(const stackedWindow& w) {
    const Rect a = w.area.canonical();
    return {{a.min.x - w.frame.left + w.shadow.left, a.min.y - w.frame.top + w.shadow.top},
            {a.max.x + w.frame.right - w.shadow.right, a.max.y + w.frame.bottom - w.shadow.bottom}};
}

// The bounding box of r's parts on the screens: a window reaching past the
// desktop's edge, or into a gap between monitors, is taken as far as it
// can be seen.
Rect onScreens(const Rect& r, const std::vector<Rect>& screens) {
    Rect box{};
    for (const Rect& s : screens) {
        const Rect part = r.intersect(s);
        if (part.empty()) continue;
        if (box.empty()) {
            box = part;
            continue;
        }
        box = {{std::min(box.min.x, part.min.x), std::min(box.min.y, part.min.y)},
               {std::max(box.max.x, part.max.x), std::max(box.max.y, part.max.y)}};
    }
    return box;
}

}  // namespace

std::vector<Rect> windowOutlines(const std::vector<stackedWindow>& topFirst, const std::vector<Rect>& screens) {
    std::vector<Rect> out;
    for (const stackedWindow& w : topFirst) {
        if (w.own || !w.visible || w.cloaked || w.tool) continue;
        // A shadow wider than the window (a bad property) leaves nothing.
        const Rect outline = outlineOf(w);
        if (outline.empty()) continue;
        const Rect seen = onScreens(outline, screens);
        if (!seen.empty()) out.push_back(seen);
    }
    return out;
}

std::optional<Rect> windowAt(const std::vector<Rect>& outlines, Point p) {
    for (const Rect& r : outlines)
        if (r.contains(p)) return r;
    return std::nullopt;
}

}  // namespace mivra
