// How the X root window and its monitors become the virtual screen: the
// primary monitor's top-left is the origin, monitors to its left or above
// get negative coordinates. No X types, so the rules are testable alone.
#pragma once

#include <vector>

#include "core/geometry.h"

namespace mivra::platform::linux_backend {

// One monitor in root-window coordinates.
struct MonitorArea {
    Rect root;
    bool primary = false;
};

struct ScreenLayout {
    Point origin;                // the virtual screen's (0, 0) in root coordinates
    Rect virtualScreen;          // the whole root window
    std::vector<Rect> displays;  // never empty

    Rect toRoot(const Rect& r) const { return r.translated(origin); }
};

// The primary monitor is the one flagged so, else the first; without any
// monitor the root's top-left is the origin and the root the only display.
ScreenLayout screenLayout(int rootWidth, int rootHeight, const std::vector<MonitorArea>& monitors);

// Frames per second of a video mode, rounded; 60 when the mode does not say
// (a zero clock or total, or a rate of 0 or 1).
int refreshRateOf(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan, bool interlace);

}  // namespace mivra::platform::linux_backend
