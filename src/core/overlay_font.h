// The one text face of the overlay and the recording bar: the embedded
// DejaVu Sans at 24 pixels per em (18 points at a fixed 96 DPI, whatever the
// monitor's DPI), anti-aliased, drawn white with a one-pixel dark halo so it
// reads on any background. The magnifier's label uses the same face at a
// smaller size. Every text primitive does nothing until initOverlayFont has
// succeeded.
#pragma once

#include <string_view>

#include "core/draw.h"
#include "core/geometry.h"
#include "core/image.h"

namespace mivra {

// Regular: 24 pixels per em. Small: 15, for the magnifier's label, which
// has to fit under a picture 120 pixels wide.
enum class TextSize { Regular, Small };

// Parses the embedded face once; a failure leaves it absent and is retried by
// the next call. UI thread.
void initOverlayFont();
// Forgets the face, so that tests can see the program without one.
void releaseOverlayFont();

// The advance width of `text` (UTF-8) in whole pixels; 0 without the face.
int measureText(std::string_view text, TextSize size = TextSize::Regular);

// Draws `text` with its baseline origin at (x, y): eight passes in `outline`
// offset by one pixel in every direction, then one in `fill`, each composited
// source-over with the glyphs' coverage. Only pixels inside `clip` change.
void drawTextOutlined(RgbaImage& img, int x, int y, std::string_view text, RGBA fill, RGBA outline);
void drawTextOutlined(RgbaImage& img, int x, int y, std::string_view text, RGBA fill, RGBA outline, const Rect& clip);

// As drawTextOutlined, with the text's ascent-to-descent box centred on row cy.
void drawTextLeftMiddle(RgbaImage& img, int x, int cy, std::string_view text, RGBA fill, RGBA outline);

// White text with a black halo, centred horizontally on cx and vertically on cy.
void drawTextCentered(RgbaImage& img, std::string_view text, int cx, int cy);
void drawTextCentered(RgbaImage& img, std::string_view text, int cx, int cy, const Rect& clip,
                      TextSize size = TextSize::Regular);
// Every pixel drawTextCentered may change lies inside this rectangle; empty
// without the face.
Rect textCenteredBounds(std::string_view text, int cx, int cy, TextSize size = TextSize::Regular);

}  // namespace mivra
