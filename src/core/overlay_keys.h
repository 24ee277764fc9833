// The keys the selection overlay acts on, as both the overlay's logic and the
// windows that deliver them name them.
#pragma once

namespace mivra {

enum class OverlayKey {
    Monitor,  // F: the monitor under the pointer
    All,      // Ctrl+A: every screen
    Loupe,    // M: shows or hides the magnifier
    Left,     // arrow keys: the pointer one pixel that way (with Shift, ten)
    Right,
    Up,
    Down,
};

}  // namespace mivra
