/*
 * Lays out and draws the pictures shown during a recording: the control bar and the red frame.
 * controlBarLayout places the bar on the virtual screen and puts its stop button in bar
 * coordinates. renderControlBar then draws into an image of that size from the same layout, so the
 * drawn button lies exactly at stopBtn. The frame is a separate image, a red ring whose
 * transparent hole is exactly the region.
 */
#include "core/control_bar.h"

#include <cstdio>

#include "core/overlay_font.h"

namespace mivra {

namespace {

constexpr RGBA kFrameColour{220, 40, 40, 255};
constexpr RGBA kPanelFill{26, 26, 32, 238};
constexpr RGBA kPanelOutline{64, 64, 74, 255};
constexpr RGBA kDot{226, 66, 60, 255};
constexpr RGBA kTextFill{255, 255, 255, 255};
constexpr RGBA kTextOutline{0, 0, 0, 200};
constexpr RGBA kButtonFill{206, 44, 38, 255};
constexpr RGBA kButtonFillHover{232, 66, 60, 255};
constexpr RGBA kButtonOutline{255, 120, 112, 255};
constexpr RGBA kButtonOutlineHover{255, 160, 152, 255};
constexpr RGBA kStopSquare{255, 255, 255, 255};

// Space between the frame's outer edge and the bar.
constexpr int kGap = 6;
constexpr int kPanelRadius = 10;
constexpr int kButtonRadius = 8;
constexpr int kDotX = 17;
constexpr int kDotRadius = 5;
constexpr int kTextX = 32;
constexpr int kStopSquareSize = 12;

}  // namespace

ControlBarLayout controlBarLayout(const Rect& region, const Rect& virtualScreen, int textW) {
    // The text starts at x = 32, and the button spans textW+42 to textW+68, ten pixels after the
    // text, which leaves a 12-pixel right margin.
    const int width = textW + 80;
    const int height = kControlBarHeight;
    // Example: a region from x 100 to 500 with textW 40 gives width 120, so x = 100 + (400 − 120)
    // / 2 = 240.
    int x = region.min.x + (region.width() - width) / 2;
    if (x < virtualScreen.min.x) x = virtualScreen.min.x;
    // Checked second, so a bar wider than the screen sticks to its right edge.
    if (x + width > virtualScreen.max.x) x = virtualScreen.max.x - width;
    const int below = kFrameThickness + kGap;
    int y = region.max.y + below;
    // Example: region.max.y 1060 on a screen ending at 1080 gives 1060 + 9 + 50 = 1119 > 1080, so
    // the bar goes 59 pixels above region.min.y.
    if (region.max.y + below + height > virtualScreen.max.y) y = region.min.y - below - height;

    ControlBarLayout l;
    l.textW = textW;
    l.bounds = rectXYWH(x, y, width, height);
    // The button is 26×26, from y 12 to 38, centred in the 50-pixel bar.
    l.stopBtn = {{textW + 42, 12}, {textW + 68, 38}};
    return l;
}

std::string elapsedText(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
    return buf;
}

void renderControlBar(RgbaImage& img, const ControlBarLayout& layout, int seconds, bool hover) {
    // Everything outside the rounded panel stays transparent, so the rounded corners show what
    // lies behind the bar.
    fillRect(img, imageRect(img), RGBA{});
    const Rect panel{{0, 0}, {layout.width(), layout.height()}};
    fillRoundRect(img, panel, kPanelRadius, kPanelFill);
    strokeRoundRect(img, panel, kPanelRadius, kPanelOutline);
    const int cy = layout.height() / 2;
    // The dot shows on even seconds and hides on odd ones, so it blinks as the seconds advance.
    if (seconds % 2 == 0) fillCircle(img, kDotX, cy, kDotRadius, kDot);
    drawTextLeftMiddle(img, kTextX, cy, elapsedText(seconds), kTextFill, kTextOutline);
    fillRoundRect(img, layout.stopBtn, kButtonRadius, hover ? kButtonFillHover : kButtonFill);
    strokeRoundRect(img, layout.stopBtn, kButtonRadius, hover ? kButtonOutlineHover : kButtonOutline);
    // For the 26-wide button and a 12-pixel square, the offset is 13 − 6 = 7, so the square spans
    // 7 to 19 inside the button.
    fillRect(img, centerSquare(layout.stopBtn, kStopSquareSize), kStopSquare);
}

Rect recordingFrameBounds(const Rect& region) {
    return {{region.min.x - kFrameThickness, region.min.y - kFrameThickness},
            {region.max.x + kFrameThickness, region.max.y + kFrameThickness}};
}

RgbaImage recordingFrameImage(const Rect& region) {
    const Rect bounds = recordingFrameBounds(region);
    RgbaImage img(bounds.width(), bounds.height());
    fillRect(img, imageRect(img), kFrameColour);
    // The hole starts at the thickness and is as large as the region, so its edge matches the
    // recorded rectangle.
    fillRect(img, rectXYWH(kFrameThickness, kFrameThickness, region.width(), region.height()), RGBA{});
    return img;
}

}  // namespace mivra
