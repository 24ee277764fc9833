// The region-selection overlay without its window: the state of one
// selection, what each mouse and keyboard event does to it, and the picture
// it shows. The window (platform::OverlayWindow) only delivers events and
// shows the picture, so all of this runs and is tested without a display.
#pragma once

#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/image.h"

namespace mivra {

// An event over the overlay window, in window coordinates (the window's
// top-left pixel is the virtual screen's top-left pixel).
struct overlayEvent {
    enum class Kind { LeftDown, LeftUp, MouseMove, RightDown, KeyEscape, Timer };
    Kind kind;
    Point p;  // for mouse events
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
    Rect result;                    // virtual-screen coordinates, when ok
    bool ok = false;
    bool done = false;  // the user has decided
};

overlay newOverlay(const Rect& bounds, std::vector<Rect> displays, std::string hint, const RgbaImage* bg);

// The rectangle spanned by start and cur (the pixel under cur excluded),
// limited to the window.
Rect selectionRect(const overlay& ov);

// Applies one event; true when the picture has to be repainted.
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
        bool selection = false;  // a rectangle is shown, the hint is not
        Rect sel;
        int phase = 0;
        std::string label;
        Point centre;
        Rect labelBox;
    };

private:
    bool painted_ = false;
    view shown_;
};

}  // namespace mivra
