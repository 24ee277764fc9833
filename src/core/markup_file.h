// The picture a marked-up tab sends back: how large its upload may be, what
// it must be to be taken, and the new history file it becomes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace mivra {

// Why an upload was not taken, each told to the user in words of its own.
enum class MarkupRefusal { gone, format, size, large, write };

struct markupCheck {
    std::optional<RgbaImage> image;  // set when taken
    MarkupRefusal refusal = MarkupRefusal::format;
};

// The largest upload taken for a picture of w × h: what its pixels take
// uncompressed, with room for PNG's framing; 0 for an empty size.
uint64_t MarkupBodyLimit(int w, int h);

// The upload decoded, when it is a PNG no larger than MarkupBodyLimit(w, h)
// whose size is the picture's (w × h) or a crop of it (no side longer).
markupCheck CheckMarkupUpload(std::span<const uint8_t> body, int w, int h);

// The PNG with only the chunks that make its pixels (header, palette,
// transparency, image data, end): no text, no time, no colour profile, no
// private chunk. Nothing when the chunks do not fit the bytes.
std::optional<std::vector<uint8_t>> PngPixelsOnly(std::span<const uint8_t> png);

// The width and height a PNG file's header gives; nothing when the file is
// missing or not a PNG.
std::optional<std::pair<int, int>> PngFileSize(const std::filesystem::path& path);

// The stem of a marked copy of a history file: the original's stem and
// "_marked", a copy of a copy taking its original's ("Mivra_x_marked_2"
// gives "Mivra_x_marked").
std::string MarkedStem(std::string_view originalStem);

// Writes `bytes` as a new file `stem`.`ext` in dir, or stem_2, stem_3, ...
// when that name is taken: an existing file is never replaced, even one that
// appears while this runs. Gives the path written.
Result<std::filesystem::path> WriteNewFile(const std::filesystem::path& dir, const std::string& stem,
                                           std::string_view ext, std::span<const uint8_t> bytes);

}  // namespace mivra
