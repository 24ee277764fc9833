// The byte layouts the clipboard carries: a device-independent bitmap for
// pictures (CF_DIB, and inside a BMP file for image/bmp) and a DROPFILES list
// for a file (CF_HDROP).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace mivra {

// A BITMAPINFOHEADER followed by bottom-up 24-bit BGR rows, each padded to a
// multiple of 4 bytes. Colours are premultiplied by alpha, which is dropped.
Result<std::vector<uint8_t>> DibBlock(const RgbaImage& image);

// A DROPFILES header followed by the one path in UTF-16LE, ended by a zero
// unit, and a second zero unit ending the list.
Result<std::vector<uint8_t>> HdropBlock(const std::filesystem::path& file);

// The 14-byte BMP file header followed by the DIB block.
std::vector<uint8_t> BmpFile(std::span<const uint8_t> dib);

}  // namespace mivra
