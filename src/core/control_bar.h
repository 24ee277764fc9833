// The pictures shown while a recording runs: the red frame just outside the
// recorded rectangle and the control bar beside it with a blinking dot, the
// elapsed time and a stop button. Pure layout and drawing; the windows that
// show them belong to the platform.
#pragma once

#include <string>

#include "core/draw.h"
#include "core/geometry.h"
#include "core/image.h"

namespace mivra {

inline constexpr int kFrameThickness = 3;
inline constexpr int kControlBarHeight = 50;

// Where the bar goes and where its stop button lies.
struct ControlBarLayout {
    Rect bounds;   // on the virtual screen
    Rect stopBtn;  // in bar coordinates
    int textW = 0;

    int width() const { return bounds.width(); }
    int height() const { return bounds.height(); }
};

// The bar for a recording of `region`: textW + 80 wide and 50 high (textW
// being the width of "00:00", 0 without a font), centred under the region,
// or above it when there is no room below, and kept inside the virtual
// screen horizontally.
ControlBarLayout controlBarLayout(const Rect& region, const Rect& virtualScreen, int textW);

// "m:ss" of the elapsed seconds: 0:00, 1:05, 100:00.
std::string elapsedText(int seconds);

// Draws the bar into an image of the layout's size: the panel, the dot on
// even seconds, the time and the stop button, hovered or not.
void renderControlBar(RgbaImage& img, const ControlBarLayout& layout, int seconds, bool hover);

// The frame's window: the region grown by the frame's thickness on every side.
Rect recordingFrameBounds(const Rect& region);
// The frame's picture for that window: opaque red around a transparent
// inside that is exactly the region.
RgbaImage recordingFrameImage(const Rect& region);

}  // namespace mivra
