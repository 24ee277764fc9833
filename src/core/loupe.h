// The selection overlay's magnifier: 15 × 15 pixels of the frozen picture
// around the pointer, eight times enlarged, with a crosshair on the pixel
// under the pointer and a label of its colour and virtual-screen
// coordinates, so that an edge can be placed to the pixel. Pure drawing into
// the overlay's picture; overlay.cpp decides when it shows.
#pragma once

#include <string>

#include "core/geometry.h"
#include "core/image.h"

namespace mivra {

inline constexpr int kLoupeSpan = 15;  // picture pixels on each side of the square
inline constexpr int kLoupeZoom = 8;   // screen pixels per picture pixel
inline constexpr int kLoupeFrame = 2;  // a black and a white ring around it all
inline constexpr int kLoupeLabelHeight = 42;
// Width and height of everything the loupe draws.
inline constexpr int kLoupeWidth = kLoupeSpan * kLoupeZoom + 2 * kLoupeFrame;
inline constexpr int kLoupeHeight = kLoupeSpan * kLoupeZoom + kLoupeLabelHeight + 2 * kLoupeFrame;
// From the pointer to the loupe's nearest corner, on each axis.
inline constexpr int kLoupeGap = 20;

// Where the loupe for the pointer at p goes: below and right of it, on the
// other side of the pointer on an axis where that would leave `monitor`,
// and always inside `monitor` (at its top-left when the monitor is smaller
// than the loupe). Window coordinates.
Rect loupeBox(Point p, const Rect& monitor);

// The label's two lines: "#RRGGBB" of the picture's pixel at p (empty where
// the picture has no such pixel) and "x, y" of p in virtual-screen
// coordinates (p plus `origin`, the virtual screen's top-left).
std::string loupeColourText(const RgbaImage& picture, Point p);
std::string loupeCoordinatesText(Point p, Point origin);

// Draws the loupe for the picture's pixel at p into `box` of img (as placed
// by loupeBox), writing only pixels inside `clip`. Picture pixels outside the
// picture show as a neutral dark grey.
void drawLoupe(RgbaImage& img, const RgbaImage& picture, Point p, const Rect& box, Point origin, const Rect& clip);

}  // namespace mivra
