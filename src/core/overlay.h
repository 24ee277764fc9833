// The region-selection overlay without its window: the state of one
// selection, what each mouse and keyboard event does to it, and the picture
// it shows. The window (platform::OverlayWindow) only delivers events and
// shows the picture, so all of this runs and is tested without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/image.h"
#include "core/overlay_keys.h"

namespace mivra {

// An event over the overlay window, in window coordinates (the window's
// top-left pixel is the virtual screen's top-left pixel).
struct overlayEvent {
    enum class Kind { LeftDown, LeftUp, MouseMove, RightDown, KeyEscape, Timer, Key };
    Kind kind;
    Point p;                               // for mouse events
    OverlayKey key = OverlayKey::Monitor;  // for Key
    bool shift = false;                    // for Key
};

// One selection from start to decision.
struct overlay {
    Rect bounds;  // the virtual screen when the selection began
    int w = 0, h = 0;
    std::vector<Rect> displays;     // monitors, virtual-screen coordinates
    std::string hint;               // already translated
    bool dragging = false;          // the left button is down
    bool hasSel = false;            // a valid rectangle was released
    Point start, cur;               // window coordinates
    int phase = 0;                  // marching-ants phase
    const RgbaImage* bg = nullptr;  // the frozen picture, or none in live mode
    // Outlines of the windows a click picks, topmost first, window
    // coordinates (see window_pick.h).
    std::vector<Rect> windows;
    std::optional<Point> pointer;  // window coordinates, once known
    std::optional<Rect> hover;     // the window outlined under the pointer while no drag runs
    // Where the keyboard moved the pointer; the window moves the real one
    // there and clears it.
    std::optional<Point> movePointer;
    // The magnifier beside the pointer (core/loupe.h), toggled by M; it
    // shows only over a frozen picture, once the pointer is known.
    bool loupe = false;
    Rect result;  // virtual-screen coordinates, when ok
    bool ok = false;
    bool done = false;  // the user has decided
};

// `windows`: outlines in virtual-screen coordinates, topmost first.
overlay newOverlay(const Rect& bounds, std::vector<Rect> displays, std::string hint, const RgbaImage* bg,
                   const std::vector<Rect>& windows = {});

// The rectangle spanned by start and cur (the pixel under cur excluded),
// limited to the window.
Rect selectionRect(const overlay& ov);

// Applies one event; true when the picture has to be repainted.
// With the loupe shown, every move of the pointer repaints.
bool handleEvent(overlay& ov, const overlayEvent& e);

// "W × H" of the rectangle.
std::string sizeLabel(const Rect& r);

// Draws the whole picture of the overlay's state into img (w × h).
void render(const overlay& ov, RgbaImage& img);

// Keeps a picture up to date by redrawing only what changed since the last
// paint, so that a drag over several 4K monitors stays fluid. The pixels are
// always exactly those render would draw.
class overlayPainter {
public:
    // Brings img (as left by the previous call, or any w × h image the first
    // time) to the picture of ov's state. Returns the rectangles whose pixels
    // changed: the whole image the first time, nothing when the picture is
    // unchanged.
    std::vector<Rect> paint(const overlay& ov, RgbaImage& img);

    struct view {
        bool selection = false;  // a rectangle is shown (dragged, or a window's outline)
        bool hint = false;       // the hint is shown on every monitor
        Rect sel;
        int phase = 0;
        std::string label;
        Point centre;
        Rect labelBox;
        bool loupe = false;  // the magnifier is shown
        Point loupeAt;       // the pixel it magnifies
        Rect loupeBox;
    };

private:
    bool painted_ = false;
    view shown_;
};

}  // namespace mivra
