// Pictures on disk: history screenshots are written as PNG; images read back
// may be PNG or JPEG.
#pragma once

#include <filesystem>
#include <optional>

#include "core/image.h"
#include "core/result.h"

namespace mivra {

// Writes the image as PNG (truecolour without alpha when it is opaque),
// replacing any earlier content of the file.
Status SavePNG(const RgbaImage& image, const std::filesystem::path& path);

// The picture in the file, decoded by its content as PNG or JPEG; nothing
// when the file is missing, unreadable or neither.
std::optional<RgbaImage> LoadImage(const std::filesystem::path& path);

}  // namespace mivra
