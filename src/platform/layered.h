// Top-most windows that show premultiplied RGBA pictures with per-pixel
// alpha: the click-through canvas behind the recording frame, the selection
// overlay that takes the mouse and keyboard, and the recording's control bar
// that takes the mouse only. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "core/geometry.h"
#include "core/image.h"
#include "core/overlay_keys.h"
#include "core/result.h"

namespace mivra::platform {

// A click-through, non-activating picture at a place on the virtual screen.
class LayeredCanvas {
public:
    virtual ~LayeredCanvas() = default;
    // Shows `image` (premultiplied, the size of the canvas) and moves the
    // window to `bounds`.
    virtual void Blit(const RgbaImage& image) = 0;
    // Releases the window; safe to call again.
    virtual void Destroy() = 0;
};

// What happens over the selection overlay, in window coordinates (the
// window's top-left pixel is the virtual screen's top-left pixel).
// The window delivers a MouseMove with the pointer's place as soon as its
// loop starts, so the overlay knows where the pointer is before it moves.
struct OverlayEvent {
    enum class Kind { LeftDown, LeftUp, MouseMove, RightDown, KeyEscape, Timer, Key };
    Kind kind;
    Point p;                               // for mouse events
    OverlayKey key = OverlayKey::Monitor;  // for Key
    bool shift = false;                    // for Key: Shift was held
};

// The full-virtual-screen window of a region selection. It takes the mouse
// (captured while a button is down, so points may lie outside the window)
// and the keyboard, shows a cross-hair cursor and ticks every 40 ms.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    // Shows `image` (premultiplied, the window's size), of which only the
    // pixels inside `dirty` changed since the last call; the first call
    // passes the whole window.
    virtual void Blit(const RgbaImage& image, const Rect& dirty) = 0;
    // Runs a nested loop that hands every overlay event to `handler` until it
    // returns true (the user has decided) or the loop is told to quit. Other
    // windows' events (the tray) are dispatched meanwhile; functions posted to
    // the UI thread are not run.
    virtual void RunModal(const std::function<bool(const OverlayEvent&)>& handler) = 0;
    // Moves the pointer to p (window coordinates), so that the keyboard
    // can place it to the pixel.
    virtual void MovePointer(Point p) = 0;
};

// What happens over the recording's control bar, in bar coordinates.
struct ControlBarEvent {
    // LeftUp: the left button was released; where it was pressed does not
    // matter. MouseLeave: the pointer has left the bar. Timer: once a second.
    enum class Kind { MouseMove, MouseLeave, LeftUp, Timer };
    Kind kind;
    Point p;  // for MouseMove and LeftUp
};
using ControlBarHandler = std::function<void(const ControlBarEvent&)>;

// The recording's control bar: a small top-most picture that takes the mouse
// but never the keyboard focus or activation. The handler may destroy the
// window from inside a call.
class ControlBarWindow {
public:
    virtual ~ControlBarWindow() = default;
    // Shows `image` (premultiplied, the size of the bar).
    virtual void Blit(const RgbaImage& image) = 0;
};

class LayeredWindows {
public:
    virtual ~LayeredWindows() = default;
    virtual Result<std::unique_ptr<LayeredCanvas>> NewLayeredCanvas(const Rect& bounds) = 0;
    // Creates and shows the overlay covering `bounds`; closing it is
    // destroying the object.
    virtual Result<std::unique_ptr<OverlayWindow>> NewOverlayWindow(const Rect& bounds) = 0;
    // Creates and shows the control bar at `bounds`, ticking every second.
    // The pointer is a hand over `handArea` (bar coordinates) and an arrow
    // elsewhere on the bar. Closing it is destroying the object.
    virtual Result<std::unique_ptr<ControlBarWindow>> NewControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                                          ControlBarHandler handler) = 0;
};

}  // namespace mivra::platform
