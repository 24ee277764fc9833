// Letting the user drag out a rectangle anywhere on the virtual screen.
#pragma once

#include <functional>
#include <string>

#include "core/geometry.h"
#include "core/image.h"
#include "core/window_pick.h"
#include "platform/layered.h"
#include "platform/screens.h"

namespace mivra {

struct Selection {
    Rect rect;           // virtual-screen coordinates, at least 3 × 3, inside the virtual screen
    bool ok = false;     // false: cancelled or no overlay; rect is then empty
    bool loupe = false;  // the magnifier's choice when the selection ended, whatever its outcome
};

// Covers all monitors with the overlay until the user releases a rectangle of
// at least 3 × 3 pixels, presses Esc or clicks the right button. With `frozen`
// (a picture of the whole virtual screen, its pixel (0, 0) the virtual
// screen's top-left) the user selects on that picture, dimmed; without it
// the live desktop shows through a translucent veil. While no drag runs, the
// window of `topWindows` (topmost first, as read when the command began)
// under the pointer is outlined, and a click without a drag selects it; F
// selects the monitor under the pointer and Ctrl+A every screen. Over a
// frozen picture a magnifier follows the pointer, shown at first when
// `loupe` is true; M shows or hides it. Runs a nested loop on the UI thread;
// `shown`, if given, runs once the overlay is on screen.
Selection SelectRegion(platform::Screens& screens, platform::LayeredWindows& windows, const std::string& hint,
                       const RgbaImage* frozen, const std::vector<stackedWindow>& topWindows = {},
                       const std::function<void()>& shown = nullptr, bool loupe = false);

}  // namespace mivra
