// PNG reading and writing on top of zlib alone, because the Windows build has
// no libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace mivra {

// Decodes any standard PNG (every colour type and bit depth, tRNS, Adam7) to
// 8-bit RGBA; 16-bit samples keep their high byte. Corrupt, truncated or
// absurdly large input gives an Error.
Result<RgbaImage> DecodePNG(std::span<const uint8_t> data);

// Encodes 8-bit truecolour, without an alpha channel when every pixel is
// opaque, and with no ancillary chunks. Returns an empty vector when the
// image is empty or its pixel buffer does not match its size.
std::vector<uint8_t> EncodePNG(const RgbaImage& img);

}  // namespace mivra
