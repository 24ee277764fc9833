// Points and rectangles in physical pixels. A rectangle's minimum corner is
// inclusive and its maximum exclusive; a canonical one has min <= max.
#pragma once

#include <algorithm>

namespace mivra {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    Point min;
    Point max;

    int width() const { return max.x - min.x; }
    int height() const { return max.y - min.y; }
    bool empty() const { return min.x >= max.x || min.y >= max.y; }
    bool contains(Point p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

    Rect canonical() const {
        return {{std::min(min.x, max.x), std::min(min.y, max.y)}, {std::max(min.x, max.x), std::max(min.y, max.y)}};
    }
    // The common part; empty (all zero) when there is none.
    Rect intersect(const Rect& o) const {
        Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
               {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
        return r.empty() ? Rect{} : r;
    }
    Rect translated(Point d) const { return {{min.x + d.x, min.y + d.y}, {max.x + d.x, max.y + d.y}}; }

    bool operator==(const Rect&) const = default;
};

inline Rect rectXYWH(int x, int y, int w, int h) { return {{x, y}, {x + w, y + h}}; }

}  // namespace mivra
