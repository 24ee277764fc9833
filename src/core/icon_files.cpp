/*
 * Reads Windows icon files and picks and prepares the picture to draw at a given size. DecodeIco
 * walks the file's directory of 16-byte entries and decodes each picture, as PNG or as a 32-bit
 * bitmap, into RGBA, skipping pictures it cannot read. IcoPictureSizes reads only the widths from
 * the same directory. IconPictureFor picks among decoded pictures through IconPictureSize over
 * their widths and shrinks the pick with ScaleDown when it is larger. IconPixelsAtDpi turns a
 * 96-DPI size into the pixel count to ask for.
 */
#include "core/icon_files.h"

#include <algorithm>
#include <cstring>

#include "core/png.h"

namespace mivra {

namespace {

// Icon files are little-endian: the low byte comes first, so the bytes 0x10 0x00 read as 16.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(u16(p)) | static_cast<uint32_t>(u16(p + 2)) << 16; }

constexpr uint8_t kPngEntrySignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// No picture of an icon is larger than this (the largest Windows knows is 256).
constexpr int kMaxSide = 1024;

// A 32-bit BMP picture as icons store it: the header gives twice the height
// (picture and mask), the rows run bottom to top, the mask follows.
bool decodeBmp(std::span<const uint8_t> d, RgbaImage& out) {
    // 40 bytes is the smallest bitmap header, and every field read below lies within it.
    if (d.size() < 40) return false;
    const uint32_t header = u32(&d[0]);
    const auto width = static_cast<int32_t>(u32(&d[4]));
    const auto doubled = static_cast<int32_t>(u32(&d[8]));
    const uint16_t bits = u16(&d[14]);
    const uint32_t compression = u32(&d[16]);
    // Only uncompressed 32-bit pictures carry the alpha kept here, and the stated header length
    // must leave the pixel rows inside the picture.
    if (header < 40 || header > d.size() || bits != 32 || compression != 0) return false;
    if (width < 1 || width > kMaxSide || doubled < 2 || doubled % 2 != 0 || doubled / 2 > kMaxSide) return false;
    const int height = doubled / 2;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // The subtraction cannot wrap because header is at most d.size(). A 32×64 entry (height 32)
    // needs 32 × 128 = 4096 bytes after the header, and the mask after them is never read.
    if (d.size() - header < rowBytes * height) return false;
    RgbaImage img(width, height);
    const uint8_t* pixels = d.data() + header;
    for (int y = 0; y < height; ++y) {
        // Output row y comes from stored row height-1-y, which turns the bottom-up rows top to
        // bottom.
        const uint8_t* row = pixels + (height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = img.at(x, y);
            // Stored bytes are blue, green, red, alpha, and they are swapped into red, green,
            // blue, alpha.
            p[0] = row[x * 4 + 2];
            p[1] = row[x * 4 + 1];
            p[2] = row[x * 4];
            p[3] = row[x * 4 + 3];
        }
    }
    out = std::move(img);
    return true;
}

}  // namespace

int IconPixelsAtDpi(int size96, int dpi) {
    if (dpi < 1) dpi = 96;
    // Adding 48, half of 96, makes the division round to the nearest pixel: 16 at 100 DPI is (1600
    // + 48) / 96 = 17.
    return (size96 * dpi + 48) / 96;
}

int IconPictureSize(int pixels, std::span<const int> sizes) {
    int notSmaller = 0, largest = 0;
    for (int s : sizes) {
        largest = std::max(largest, s);
        // A notSmaller of 0 means none has been found yet. With the program's sizes, 40 pixels
        // picks 48 and 300 picks the largest, 256. Empty sizes leave both at 0.
        if (s >= pixels && (notSmaller == 0 || s < notSmaller)) notSmaller = s;
    }
    return notSmaller ? notSmaller : largest;
}

std::vector<int> IcoPictureSizes(std::span<const uint8_t> data) {
    // The directory starts with a reserved 0 and the type 1, then a count of 16-byte entries whose
    // first byte is the width.
    if (data.size() < 6 || u16(&data[0]) != 0 || u16(&data[2]) != 1) return {};
    const size_t count = u16(&data[4]);
    if (data.size() < 6 + 16 * count) return {};
    std::vector<int> sizes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t width = data[6 + 16 * i];
        sizes.push_back(width ? width : 256);  // 0 stands for 256
    }
    return sizes;
}

Result<std::vector<RgbaImage>> DecodeIco(std::span<const uint8_t> data) {
    if (data.size() < 6 || u16(&data[0]) != 0 || u16(&data[2]) != 1) return Error{"not an icon file"};
    const size_t count = u16(&data[4]);
    if (count == 0 || data.size() < 6 + 16 * count) return Error{"damaged icon file"};
    std::vector<RgbaImage> images;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = &data[6 + 16 * i];
        const uint32_t size = u32(entry + 8), offset = u32(entry + 12);
        // offset is checked first so that data.size() - offset cannot wrap.
        if (offset > data.size() || size > data.size() - offset) return Error{"damaged icon file"};
        std::span<const uint8_t> picture = data.subspan(offset, size);
        RgbaImage img;
        // A picture starting with the PNG signature goes to the PNG decoder and anything else is
        // tried as a bitmap. A picture that neither reads is skipped rather than failing the whole
        // file.
        if (picture.size() >= 8 && std::memcmp(picture.data(), kPngEntrySignature, 8) == 0) {
            auto png = DecodePNG(picture);
            // PNG pictures wider or taller than kMaxSide are skipped like unreadable ones.
            if (!png || png->width > kMaxSide || png->height > kMaxSide) continue;
            img = std::move(*png);
        } else if (!decodeBmp(picture, img)) {
            continue;
        }
        images.push_back(std::move(img));
    }
    if (images.empty()) return Error{"no picture in the icon file"};
    return images;
}

RgbaImage IconPictureFor(const std::vector<RgbaImage>& images, int pixels) {
    std::vector<int> widths;
    for (const RgbaImage& img : images) widths.push_back(img.width);
    const int chosen = IconPictureSize(pixels, widths);
    for (const RgbaImage& img : images) {
        if (img.width != chosen) continue;
        // Only the first image of the chosen width is used. A non-positive request, or a pick not
        // larger than the request, comes back as it is. Otherwise the height keeps the aspect
        // ratio, so a 48×48 picture for 40 pixels becomes 40×40, and it never drops below 1.
        if (pixels < 1 || chosen <= pixels) return img;
        return ScaleDown(img, pixels, std::max(1, img.height * pixels / img.width));
    }
    return {};
}

RgbaImage ScaleDown(const RgbaImage& image, int width, int height) {
    if (width == image.width && height == image.height) return image;
    if (image.empty() || !image.valid() || width < 1 || height < 1) return {};
    RgbaImage out(width, height);
    // Each new pixel covers [x0, x1) × [y0, y1) of the old in units of
    // 1/(width·height) of an old pixel, so the edges' shares are exact.
    const int64_t sx = image.width, sy = image.height;
    for (int y = 0; y < height; ++y) {
        const int64_t y0 = y * sy, y1 = (y + 1) * sy;  // in 1/height units
        for (int x = 0; x < width; ++x) {
            const int64_t x0 = x * sx, x1 = (x + 1) * sx;  // in 1/width units
            int64_t sum[4] = {0, 0, 0, 0};
            int64_t area = 0;
            // Old row j spans [j·height, (j+1)·height) in these units, so the loop starts at the
            // row holding y0 and stops before the first row at or past y1. Shrinking 3 columns to
            // 2, new column 0 covers [0, 3): 2 units of old column 0 and 1 unit of old column 1.
            for (int64_t j = y0 / height; j * height < y1; ++j) {
                const int64_t h = std::min(y1, (j + 1) * height) - std::max(y0, j * height);
                for (int64_t i = x0 / width; i * width < x1; ++i) {
                    const int64_t w = std::min(x1, (i + 1) * width) - std::max(x0, i * width);
                    const uint8_t* p = image.at(static_cast<int>(i), static_cast<int>(j));
                    // Colour is weighted by share × alpha, so a fully clear pixel adds to the area
                    // but lends no colour.
                    const int64_t share = w * h, weight = share * p[3];
                    sum[0] += weight * p[0];
                    sum[1] += weight * p[1];
                    sum[2] += weight * p[2];
                    sum[3] += weight;
                    area += share;
                }
            }
            uint8_t* q = out.at(x, y);
            // Alpha is the area average rounded to nearest. area is never zero, because each new
            // pixel covers at least part of one old pixel.
            q[3] = static_cast<uint8_t>((sum[3] + area / 2) / area);
            // When every covered pixel is clear, the colour stays the constructor's black.
            if (sum[3] == 0) continue;
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
        }
    }
    return out;
}

RgbaImage InColour(const RgbaImage& image, uint8_t r, uint8_t g, uint8_t b) {
    RgbaImage out = image;
    // An image whose buffer does not match its size is returned as an unchanged copy.
    if (!out.valid()) return out;
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        if (out.pixels[i + 3] == 0) continue;  // clear stays clear, as it was
        out.pixels[i] = r;
        out.pixels[i + 1] = g;
        out.pixels[i + 2] = b;
    }
    return out;
}

}  // namespace mivra
