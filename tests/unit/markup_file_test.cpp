// The checks a marked-up picture passes and the new history file it becomes.
#include "core/markup_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <system_error>

#include "core/png.h"
#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// This is a fixed, repeatable picture, so a decoded crop can be compared with pattern(w, h) built
// again. Each coordinate is written into its own channel, and alpha is always 255.
RgbaImage pattern(int w, int h) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 13), p[2] = uint8_t(x ^ y), p[3] = 255;
        }
    }
    return img;
}

// Encodes pattern(w, h), so every test can build a valid PNG of any size.
std::vector<uint8_t> png(int w, int h) { return EncodePNG(pattern(w, h)); }

// A width of zero or a negative height gives a limit of 0, so no body is accepted.
TEST(MarkupFile, BodyLimitCoversAnyPngOfThePicture) {
    EXPECT_EQ(MarkupBodyLimit(0, 10), 0u);
    EXPECT_EQ(MarkupBodyLimit(10, -1), 0u);
    // Noise does not compress: the stored picture is as large as its pixels.
    RgbaImage noise(300, 200);
    // The xorshift32 step (shifts 13, 17, 5) turns this seed into noise. Noise does not compress,
    // so the PNG is at least as large as the 300 × 200 × 4 = 240000 raw pixel bytes.
    uint32_t x = 2463534242u;
    for (auto& b : noise.pixels) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x);
    }
    std::vector<uint8_t> bytes = EncodePNG(noise);
    EXPECT_LT(bytes.size(), MarkupBodyLimit(300, 200));
    // For 3840 × 2160 the limit must lie between the 33177600 raw bytes and 10 % more (36495360).
    EXPECT_GE(MarkupBodyLimit(3840, 2160), uint64_t(3840) * 2160 * 4);
    EXPECT_LT(MarkupBodyLimit(3840, 2160), uint64_t(3840) * 2160 * 4 * 11 / 10);
}

// A body is taken only when it decodes as a PNG no wider and no taller than the picture. A wider
// or taller PNG is refused for size, one that does not decode is refused for format, and a body
// longer than MarkupBodyLimit is refused as too large.
TEST(MarkupFile, UploadIsTakenOnlyAsAPngOfThePictureOrACrop) {
    std::vector<uint8_t> truncated = png(40, 30);
    truncated.resize(truncated.size() / 2);
    const std::vector<uint8_t> notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0,
                                         0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0};
    // The body is one byte over the limit and starts with a valid 40 × 30 PNG. Only its length is
    // wrong, so the refusal must be `large` and not `format`.
    std::vector<uint8_t> huge(MarkupBodyLimit(40, 30) + 1, 0);
    const std::vector<uint8_t> whole = png(40, 30);
    std::copy(whole.begin(), whole.end(), huge.begin());
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool taken;
        MarkupRefusal refusal;
    } cases[] = {
        {"the picture's size", png(40, 30), true, {}},
        {"a crop", png(12, 30), true, {}},
        {"a one-pixel crop", png(1, 1), true, {}},
        {"wider", png(41, 30), false, MarkupRefusal::size},
        {"taller", png(40, 31), false, MarkupRefusal::size},
        {"truncated", truncated, false, MarkupRefusal::format},
        {"not a PNG", notPng, false, MarkupRefusal::format},
        {"empty", {}, false, MarkupRefusal::format},
        {"a PNG with bytes beyond the cap", huge, false, MarkupRefusal::large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        markupCheck got = CheckMarkupUpload(c.body, 40, 30);
        ASSERT_EQ(got.image.has_value(), c.taken);
        // The refusal reason is compared only for refused cases. Taken cases leave it unchecked.
        if (!c.taken) {
            EXPECT_EQ(got.refusal, c.refusal);
        }
    }
    // The crop comes back at its own size, 12 × 30, with exactly the encoded pixels.
    markupCheck crop = CheckMarkupUpload(png(12, 30), 40, 30);
    ASSERT_TRUE(crop.image);
    EXPECT_EQ(crop.image->width, 12);
    EXPECT_EQ(crop.image->height, 30);
    EXPECT_EQ(crop.image->pixels, pattern(12, 30).pixels);
}

// A PNG chunk of `type` holding `data`, its sum right.
std::vector<uint8_t> chunk(const std::string& type, const std::string& data) {
    // The chunk starts with a 4-byte big-endian data length: 7 data bytes give 00 00 00 07.
    std::vector<uint8_t> out;
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t((data.size() >> s) & 255));
    const std::string summed = type + data;
    out.insert(out.end(), summed.begin(), summed.end());
    // The CRC covers the type and the data but not the length. It is started from zlib's crc32
    // with 0, as PNG readers expect.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(summed.data()), static_cast<uInt>(summed.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t((crc >> s) & 255));
    return out;
}

// The rich file holds four extra chunks right after IHDR (8 signature bytes plus the 25-byte IHDR
// chunk make 33 bytes). It holds one more just before IEND, which is the final 12 bytes because it
// carries no data. PngPixelsOnly must give back exactly `plain`, which means it drops every added
// chunk and keeps the rest unchanged.
TEST(MarkupFile, OnlyThePixelChunksOfAnUploadAreKept) {
    const std::vector<uint8_t> plain = png(20, 10);
    // After the header (8 + 25 bytes), and again before the end.
    std::vector<uint8_t> rich(plain.begin(), plain.begin() + 33);
    for (const auto& [type, data] :
         std::vector<std::pair<std::string, std::string>>{{"tEXt", std::string("Author\0someone", 14)},
                                                          {"tIME", std::string(7, '\x01')},
                                                          {"iCCP", std::string("icc\0\0profile", 12)},
                                                          {"prVt", "layers of the original"}}) {
        auto c = chunk(type, data);
        rich.insert(rich.end(), c.begin(), c.end());
    }
    rich.insert(rich.end(), plain.begin() + 33, plain.end() - 12);
    auto late = chunk("zTXt", std::string("Comment\0\0xx", 11));
    rich.insert(rich.end(), late.begin(), late.end());
    rich.insert(rich.end(), plain.end() - 12, plain.end());
    // DecodePNG must accept the rich file first, so that any later failure comes from
    // PngPixelsOnly and not from a broken test file.
    ASSERT_TRUE(DecodePNG(rich));

    auto kept = PngPixelsOnly(rich);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, plain);
    const std::string text(kept->begin(), kept->end());
    for (const char* gone : {"tEXt", "tIME", "iCCP", "prVt", "zTXt", "someone", "layers"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }

    std::vector<uint8_t> cut = rich;
    cut.resize(cut.size() - 5);
    std::vector<uint8_t> lying = plain;
    // Byte 36 is the high byte of the length of the chunk after IHDR. Setting it to 0xff makes the
    // length at least 4278190080, far past the end of the file.
    lying[33 + 3] = 0xff;  // an image data length past the end
    EXPECT_FALSE(PngPixelsOnly(cut));
    EXPECT_FALSE(PngPixelsOnly(lying));
    // Dropping the first byte breaks the 8-byte signature.
    EXPECT_FALSE(PngPixelsOnly(std::vector<uint8_t>(plain.begin() + 1, plain.end())));
}

// "_marked" is added to the stem. A stem that already ends in "_marked", or in "_marked_" followed
// only by digits, is cut back to that "_marked". Trailing text that is not all digits ("_3b"), an
// empty number ("_marked_"), or "_marked" with nothing before it still gets "_marked" added.
TEST(MarkupFile, MarkedStemFollowsTheOriginal) {
    const std::pair<const char*, const char*> cases[] = {
        {"Mivra_2025-03-03_14-05-09", "Mivra_2025-03-03_14-05-09_marked"},
        {"Mivra_2025-03-03_14-05-09_2", "Mivra_2025-03-03_14-05-09_2_marked"},
        {"Mivra_2025-03-03_14-05-09_marked", "Mivra_2025-03-03_14-05-09_marked"},
        {"Mivra_2025-03-03_14-05-09_marked_3", "Mivra_2025-03-03_14-05-09_marked"},
        {"Mivra_x_marked_3b", "Mivra_x_marked_3b_marked"},
        {"Mivra_x_marked_", "Mivra_x_marked__marked"},
        {"_marked", "_marked_marked"},
        {"", "_marked"},
    };
    for (const auto& [stem, want] : cases) EXPECT_EQ(MarkedStem(stem), want) << stem;
}

TEST(MarkupFile, PngFileSizeReadsTheHeaderOnly) {
    TempDir dir;
    std::vector<uint8_t> bytes = png(33, 17);
    // Only 24 bytes are written: the signature, the IHDR length and type, the width and the
    // height. PngFileSize must find 33 × 17 in these alone.
    writeFile(dir.path() / "a.png", std::string(bytes.begin(), bytes.begin() + 24));
    writeFile(dir.path() / "b.txt", "not a picture at all, just text");
    EXPECT_EQ(PngFileSize(dir.path() / "a.png"), (std::pair{33, 17}));
    EXPECT_EQ(PngFileSize(dir.path() / "b.txt"), std::nullopt);
    EXPECT_EQ(PngFileSize(dir.path() / "missing.png"), std::nullopt);
}

// A new file takes "stem.ext" when that name is free. Otherwise it takes the first free
// "stem_N.ext", counting from 2. An existing file is never written over.
TEST(MarkupFile, NewFileNeverReplacesAnother) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    auto first = WriteNewFile(dir.path(), "Mivra_x_marked", "png", bytes);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->filename(), "Mivra_x_marked.png");
    EXPECT_EQ(readFile(*first), std::string("\x01\x02\x03\x04"));
    auto second = WriteNewFile(dir.path(), "Mivra_x_marked", "png", std::vector<uint8_t>{9});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "Mivra_x_marked_2.png");
    EXPECT_EQ(readFile(*first), std::string("\x01\x02\x03\x04"));

    // A link planted under the next name is passed over, and what it points
    // to is left alone.
    writeFile(dir.path() / "target.txt", "KEEP");
    std::error_code ec;
    // Where a symlink cannot be made, ec is set and no link exists, so the third file takes _3 and
    // the directory ends up with one entry fewer.
    fs::create_symlink(dir.path() / "target.txt", dir.path() / "Mivra_x_marked_3.png", ec);
    auto third = WriteNewFile(dir.path(), "Mivra_x_marked", "png", bytes);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->filename(), ec ? "Mivra_x_marked_3.png" : "Mivra_x_marked_4.png");
    EXPECT_EQ(readFile(dir.path() / "target.txt"), "KEEP");

    // Nothing but the files is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // Only the written files, the target and the link may be present: any other entry, such as
        // a leftover temporary file, fails on its extension.
        EXPECT_EQ(e.path().extension(), e.path().filename() == "target.txt" ? ".txt" : ".png") << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, ec ? 4 : 5);

    // A folder that does not exist gives an error.
    EXPECT_FALSE(WriteNewFile(dir.path() / "missing" / "folder", "x", "png", bytes));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
