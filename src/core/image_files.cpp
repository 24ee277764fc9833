#include "core/image_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "core/png.h"

// Only JPEG: PNG has its own decoder, and every other format stb knows would
// be attack surface without a use. Reading goes through memory, so stb needs
// no stdio (whose narrow paths would lose characters on Windows).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace mivra {

namespace {

std::optional<std::vector<uint8_t>> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // read() turns a failing read (a folder, a disk error) into badbit; the
    // stream buffer itself would throw.
    std::vector<uint8_t> data;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) data.insert(data.end(), chunk, chunk + in.gcount());
    if (in.bad()) return std::nullopt;
    return data;
}

bool startsWith(const std::vector<uint8_t>& data, std::initializer_list<uint8_t> magic) {
    return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

std::optional<RgbaImage> decodeJPEG(const std::vector<uint8_t>& data) {
    if (data.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, 4);
    if (!pixels) return std::nullopt;
    RgbaImage image(w, h);
    std::memcpy(image.pixels.data(), pixels, image.pixels.size());
    stbi_image_free(pixels);
    return image;
}

}  // namespace

Status SavePNG(const RgbaImage& image, const std::filesystem::path& path) {
    // Encoding first means a failed encoding leaves an existing file alone.
    std::vector<uint8_t> png = EncodePNG(image);
    if (png.empty()) return Error{"png encoding failed"};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot create file"};
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    if (out.fail()) return Error{"write failed"};
    return {};
}

std::optional<RgbaImage> LoadImage(const std::filesystem::path& path) {
    std::optional<std::vector<uint8_t>> data = readAll(path);
    if (!data) return std::nullopt;
    if (startsWith(*data, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) {
        Result<RgbaImage> image = DecodePNG(*data);
        if (!image) return std::nullopt;
        return std::move(image).value();
    }
    if (startsWith(*data, {0xff, 0xd8, 0xff})) return decodeJPEG(*data);
    return std::nullopt;
}

}  // namespace mivra
