// The program's icon files (.ico) and the choice of a picture for the size
// the system shows an icon at: a file holds the picture at several sizes, and
// the one drawn from is never scaled up, only down.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace mivra {

// The sizes app.ico and tray.ico hold, smallest first (tools/make_icons.py).
inline constexpr std::array<int, 6> kProgramIconSizes{16, 20, 24, 32, 48, 256};

// The pixels an icon `size96` pixels wide at 96 DPI takes at `dpi`, rounded
// as Windows scales its icon metrics (a 16-pixel icon is 20 at 120 DPI, 24
// at 144, 28 at 168). A DPI below 1 counts as 96.
int IconPixelsAtDpi(int size96, int dpi);

// The picture to draw an icon of `pixels` from: the smallest of `sizes` that
// is not smaller, so that it is only ever scaled down; the largest when all
// are smaller; 0 when there is none.
int IconPictureSize(int pixels, std::span<const int> sizes);

// The sizes (widths) of the pictures an icon file's directory lists, in its
// order; empty when it is no icon file.
std::vector<int> IcoPictureSizes(std::span<const uint8_t> data);

// Every picture of an icon file, in the file's order: 32-bit BMP images
// (alpha kept, rows turned top to bottom) and PNG images. Pictures in other
// forms (palettes, 24 bits) are left out; an error when the file is damaged
// or holds no picture this reads.
Result<std::vector<RgbaImage>> DecodeIco(std::span<const uint8_t> data);

// The picture of `images` for an icon of `pixels` (IconPictureSize over their
// widths), scaled down to exactly that size when it is larger. Empty when
// there are none.
RgbaImage IconPictureFor(const std::vector<RgbaImage>& images, int pixels);

// The image shrunk to width × height by averaging the area each new pixel
// covers, colours weighted by their alpha so that clear pixels lend no
// colour to the edges. An image of the same size comes back unchanged.
RgbaImage ScaleDown(const RgbaImage& image, int width, int height);

// The picture in one colour, each pixel keeping its alpha: what a
// high-contrast theme needs of a menu picture drawn in its own colours.
RgbaImage InColour(const RgbaImage& image, uint8_t r, uint8_t g, uint8_t b);

}  // namespace mivra
