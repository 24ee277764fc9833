#include "core/clipboard_blocks.h"

#include <algorithm>
#include <exception>
#include <string>

namespace mivra {

namespace {

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kDropFilesSize = 20;
constexpr size_t kBmpFileHeaderSize = 14;

void putU32(std::vector<uint8_t>& block, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putI32(std::vector<uint8_t>& block, size_t at, int32_t v) { putU32(block, at, static_cast<uint32_t>(v)); }

void putU16(std::vector<uint8_t>& block, size_t at, uint16_t v) {
    block[at] = static_cast<uint8_t>(v);
    block[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The high byte of the 16-bit premultiplied channel value: (c·0x101)·a/0xff,
// so an opaque pixel keeps its value and a transparent one turns black.
uint8_t premultiplied(uint8_t c, uint8_t a) {
    uint32_t v = (uint32_t(c) * 0x101u) * a / 0xffu;
    return static_cast<uint8_t>(v >> 8);
}

}  // namespace

Result<std::vector<uint8_t>> DibBlock(const RgbaImage& image) {
    if (image.empty()) return Error{"empty image"};
    if (!image.valid()) return Error{"invalid image"};
    const size_t w = static_cast<size_t>(image.width);
    const size_t h = static_cast<size_t>(image.height);
    const size_t rowSize = (3 * w + 3) / 4 * 4;
    std::vector<uint8_t> block(kInfoHeaderSize + rowSize * h, 0);
    putU32(block, 0, kInfoHeaderSize);
    putI32(block, 4, image.width);
    putI32(block, 8, image.height);  // positive: bottom-up rows
    putU16(block, 12, 1);            // planes
    putU16(block, 14, 24);           // bits per pixel
    putU32(block, 16, 0);            // BI_RGB
    putU32(block, 20, static_cast<uint32_t>(rowSize * h));
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = image.at(0, static_cast<int>(h - 1 - y));
        uint8_t* dst = block.data() + kInfoHeaderSize + y * rowSize;
        for (size_t x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = premultiplied(src[2], src[3]);
            dst[1] = premultiplied(src[1], src[3]);
            dst[2] = premultiplied(src[0], src[3]);
        }
    }
    return block;
}

Result<std::vector<uint8_t>> HdropBlock(const std::filesystem::path& file) {
    std::u16string name;
    try {
        name = file.u16string();
    } catch (const std::exception&) {  // a name that is not valid in the system's encoding
        return Error{"path conversion failed"};
    }
    // A zero unit would end the name early and name another file.
    if (name.find(u'\0') != std::u16string::npos) return Error{"path contains a zero character"};
    std::vector<uint8_t> block(kDropFilesSize + 2 * (name.size() + 2), 0);
    putU32(block, 0, kDropFilesSize);  // pFiles
    putU32(block, 16, 1);              // fWide
    for (size_t i = 0; i < name.size(); ++i) putU16(block, kDropFilesSize + 2 * i, name[i]);
    return block;
}

std::vector<uint8_t> BmpFile(std::span<const uint8_t> dib) {
    std::vector<uint8_t> file(kBmpFileHeaderSize + dib.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    putU32(file, 2, static_cast<uint32_t>(kBmpFileHeaderSize + dib.size()));
    // Reserved fields stay zero; 24-bit pixels need no colour table, so they
    // start right after the info header.
    putU32(file, 10, static_cast<uint32_t>(kBmpFileHeaderSize + kInfoHeaderSize));
    std::copy(dib.begin(), dib.end(), file.begin() + kBmpFileHeaderSize);
    return file;
}

}  // namespace mivra
