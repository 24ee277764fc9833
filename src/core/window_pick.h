// Which window a click over the overlay picks: the top-level windows that
// were on screen when the selection began, in stacking order, reduced to the
// rectangles a user sees as their outlines. No system types, so the rules
// (stacking, frames, shadows, what is skipped) are tested without a desktop.
#pragma once

#include <optional>
#include <vector>

#include "core/geometry.h"

namespace mivra {

// Widths of a border on each side, in pixels.
struct Insets {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Insets&) const = default;
};

// One top-level window as the system reports it, in virtual-screen
// coordinates.
struct stackedWindow {
    Rect area;             // the window's own rectangle
    Insets frame;          // drawn around `area` by the window manager (title bar, borders)
    Insets shadow;         // inside `area`, drawn by the window itself (a drop shadow), not part of it
    bool own = false;      // one of this program's windows
    bool visible = true;   // mapped and not minimised
    bool cloaked = false;  // present but not shown (another virtual desktop, a suspended app)
    bool tool = false;     // a palette, menu, tooltip or desktop background
};

// The outline of each window a user can pick, topmost first: its area with
// the frame and without the shadow, clipped to the bounding box of its parts
// that lie on the screens. `topFirst` lists the windows from the top of the
// stack down. Own, invisible, cloaked and tool windows are left out, as is a
// window with nothing on any screen.
std::vector<Rect> windowOutlines(const std::vector<stackedWindow>& topFirst, const std::vector<Rect>& screens);

// The first outline holding p (the topmost window under it), if any.
std::optional<Rect> windowAt(const std::vector<Rect>& outlines, Point p);

}  // namespace mivra
