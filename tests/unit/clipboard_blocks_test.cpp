/*
 * Tests the builders of clipboard and file payloads. DibBlock turns an RgbaImage into a 40-byte
 * info header followed by bottom-up BGR rows, with each row padded to four bytes and each colour
 * premultiplied by alpha. BmpFile puts a 14-byte file header in front of such a block. HdropBlock
 * gives a 20-byte header followed by a UTF-16LE path list that ends in two zero units. The helpers
 * build the input images and the expected headers, so the cases can be compared byte for byte.
 */
#include "core/clipboard_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using Bytes = std::vector<uint8_t>;

// Each value is 0xRRGGBBAA; channel c is shifted right by 24 - 8c. For example, 0x112233ff gives
// the bytes 0x11, 0x22, 0x33, 0xff.
RgbaImage imageOf(int w, int h, std::vector<uint32_t> rgba) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < rgba.size(); ++i) {
        for (int c = 0; c < 4; ++c) img.pixels[i * 4 + c] = static_cast<uint8_t>(rgba[i] >> (24 - 8 * c));
    }
    return img;
}

// The expected header, all little-endian: its own size 40, the width, a positive height, 1 plane,
// 24 bits per pixel, compression 0 and the image size. The resize fills the remaining fields with
// zeros up to 40 bytes.
Bytes infoHeader(uint32_t w, uint32_t h, uint32_t imageSize) {
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    Bytes b = le32(40);
    for (const Bytes& part : {le32(w), le32(h), Bytes{1, 0, 24, 0}, le32(0), le32(imageSize)}) {
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(40, 0);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DibBlock, TwoByTwoIsBottomUpBgrWithRowPadding) {
    // Top row: red, green; bottom row: blue, grey.
    RgbaImage img = imageOf(2, 2, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0x102030ff});
    // Two pixels take 6 bytes, padded to 8, so two rows give the 16 passed as the image size.
    Bytes pixels = {0xff, 0x00, 0x00, 0x30, 0x20, 0x10, 0, 0,   // bottom row first
                    0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0, 0};  // then the top row
    Result<Bytes> dib = DibBlock(img);
    ASSERT_TRUE(dib.ok()) << dib.error().text;
    EXPECT_EQ(*dib, concat(infoHeader(2, 2, 16), pixels));
}

TEST(DibBlock, OneByOneIsFortyFourBytes) {
    Result<Bytes> dib = DibBlock(imageOf(1, 1, {0x112233ff}));
    ASSERT_TRUE(dib.ok());
    // One pixel is 3 bytes padded to 4, so 40 + 4 = 44 bytes in all.
    EXPECT_EQ(*dib, concat(infoHeader(1, 1, 4), {0x33, 0x22, 0x11, 0x00}));
}

TEST(DibBlock, RowsArePaddedToFourBytes) {
    struct Case {
        int width;
        size_t rowSize;
    };
    // The row size is 3 × width rounded up to a multiple of 4: width 5 gives 15 → 16, and width 4
    // stays at 12.
    for (Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{5, 16}, Case{7, 24}}) {
        RgbaImage img(c.width, 3);
        for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = 0xff;
        Result<Bytes> dib = DibBlock(img);
        ASSERT_TRUE(dib.ok());
        ASSERT_EQ(dib->size(), 40 + c.rowSize * 3) << "width " << c.width;
        for (int y = 0; y < 3; ++y) {
            for (size_t i = 0; i < c.rowSize; ++i) {
                // Every pixel byte is 0xff, so any nonzero padding byte would show up here.
                uint8_t expected = i < 3 * static_cast<size_t>(c.width) ? 0xff : 0x00;
                EXPECT_EQ((*dib)[40 + y * c.rowSize + i], expected) << "width " << c.width << " byte " << i;
            }
        }
    }
}

TEST(DibBlock, ColoursArePremultipliedAndAlphaDropped) {
    struct Case {
        uint32_t rgba;
        Bytes bgr;
    };
    const Case cases[] = {
        {0xffffff00, {0, 0, 0}},           // transparent white turns black
        {0xff000080, {0, 0, 0x80}},        // half-covered red
        {0xc8c8c864, {0x4e, 0x4e, 0x4e}},  // 200 at alpha 100: 51400·100/255 = 20156, high byte 78
        {0x0a141eff, {0x1e, 0x14, 0x0a}},  // opaque keeps its values
    };
    for (const Case& c : cases) {
        Result<Bytes> dib = DibBlock(imageOf(1, 1, {c.rgba}));
        ASSERT_TRUE(dib.ok());
        EXPECT_EQ(Bytes(dib->begin() + 40, dib->begin() + 43), c.bgr) << std::hex << c.rgba;
    }
}

TEST(DibBlock, EmptyImagesAreRefused) {
    // A default image, zero width and zero height must each fail with the same message.
    for (RgbaImage img : {RgbaImage(), RgbaImage(0, 5), RgbaImage(5, 0)}) {
        Result<Bytes> dib = DibBlock(img);
        ASSERT_FALSE(dib.ok());
        EXPECT_EQ(dib.error().text, "empty image");
    }
}

TEST(BmpFile, IsFileHeaderThenDib) {
    Result<Bytes> dib = DibBlock(imageOf(1, 1, {0x112233ff}));
    ASSERT_TRUE(dib.ok());
    // "BM", then the file size 58 = 14 + 44, four reserved zero bytes, and the pixel offset 54 =
    // 14 + 40.
    Bytes header = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    EXPECT_EQ(BmpFile(*dib), concat(header, *dib));
}

TEST(HdropBlock, EightUnitPathGivesFortyBytes) {
    Result<Bytes> block = HdropBlock(std::filesystem::path(u"C:\\a.png"));
    ASSERT_TRUE(block.ok()) << block.error().text;
    // The first field, 20, is the offset of the list, and the 1 sits at byte 16. Eight UTF-16
    // units take 16 bytes, plus one zero unit ending the name and one ending the list.
    Bytes expected = {20,  0, 0,   0, 0,    0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1, 0, 0, 0,
                      'C', 0, ':', 0, '\\', 0, 'a', 0, '.', 0, 'p', 0, 'n', 0, 'g', 0, 0, 0, 0, 0};
    EXPECT_EQ(*block, expected);
}

TEST(HdropBlock, NonAsciiNamesAreUtf16) {
    // "/д/😀": a Cyrillic letter (one unit) and an emoji (a surrogate pair).
    Result<Bytes> block = HdropBlock(std::filesystem::path(u"/\u0434/\U0001F600"));
    ASSERT_TRUE(block.ok()) << block.error().text;
    // U+0434 is the little-endian unit 0x0434. U+1F600 becomes the surrogates D83D and DE00, each
    // stored low byte first.
    Bytes list = {'/', 0, 0x34, 0x04, '/', 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(block->begin() + 20, block->end()), list);
}

TEST(HdropBlock, ZeroCharacterIsRefused) {
    std::u16string name = u"C:\\a";
    name.push_back(u'\0');
    name += u"b.png";
    // The list uses zero units as separators, so a zero inside the name must make HdropBlock fail.
    EXPECT_FALSE(HdropBlock(std::filesystem::path(name)).ok());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
