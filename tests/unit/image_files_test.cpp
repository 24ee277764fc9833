/*
 * Tests that pictures written by SavePNG read back unchanged through LoadImage, and that LoadImage
 * takes JPEG and PNG by their content and gives nothing for anything else. Each test writes its
 * files into a TempDir. The gradient helper provides pictures whose every pixel differs, so a lost
 * or moved byte shows up in the comparison. jpegBytes provides the embedded JPEG as a string that
 * writeFile can store and substr can cut short.
 */
#include "core/image_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// 16 × 16 baseline JPEG without chroma subsampling, made with ImageMagick:
// red, green / blue, white quarters.
const unsigned char kQuartersJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
    0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x04, 0x03, 0x02, 0x02, 0x02, 0x02, 0x05, 0x04, 0x04, 0x03, 0x04, 0x06, 0x05, 0x06, 0x06, 0x06, 0x05,
    0x06, 0x06, 0x06, 0x07, 0x09, 0x08, 0x06, 0x07, 0x09, 0x07, 0x06, 0x06, 0x08, 0x0b, 0x08, 0x09, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x06, 0x08, 0x0b, 0x0c, 0x0b, 0x0a, 0x0c, 0x09, 0x0a, 0x0a, 0x0a, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x05, 0x03, 0x03, 0x05, 0x0a, 0x07, 0x06, 0x07, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x11, 0x00,
    0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00, 0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0x0a, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc4, 0x00, 0x17, 0x01,
    0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x09, 0x0a,
    0x07, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x8b,
    0xc2, 0x99, 0xfe, 0x12, 0x80, 0xb6, 0x85, 0x70, 0x36, 0xb4, 0xc3, 0x58, 0x6e, 0x20, 0x80, 0xda, 0xa3, 0xff, 0xd9,
};

// A std::string is used so the same bytes can go to writeFile whole or, cut with substr, as a
// broken JPEG.
std::string jpegBytes() { return std::string(reinterpret_cast<const char*>(kQuartersJpeg), sizeof kQuartersJpeg); }

// When alpha is 255 the whole picture is opaque, and SavePNG is expected to write it as colour
// type 2. Any other alpha gives translucent pixels and colour type 6.
RgbaImage gradient(int w, int h, uint8_t alpha) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            // The casts wrap modulo 256. For example, x = 7 gives 280, which is stored as 24. At x
            // = 3, y = 2 the pixel is 120, 140, 83 and takes `alpha`, because 3 + 2 is odd.
            p[0] = static_cast<uint8_t>(x * 40);
            p[1] = static_cast<uint8_t>(y * 70);
            p[2] = static_cast<uint8_t>(x * y * 13 + 5);
            // Pixel (0, 0) is always opaque, so a 1 × 1 gradient stays opaque whatever alpha is
            // passed.
            p[3] = (x + y) % 2 ? alpha : 255;
        }
    }
    return img;
}

// Colour type in the IHDR chunk: 2 truecolour, 6 truecolour with alpha.
int pngColourType(const fs::path& file) { return static_cast<unsigned char>(readFile(file).at(25)); }

// The pixels must come back byte for byte, alpha included, so saving has to be lossless in both
// colour types.
TEST(SavePNG, RoundTripsThroughLoadImage) {
    struct Case {
        const char* name;
        RgbaImage image;
        int colourType;
    };
    const Case cases[] = {
        {"opaque", gradient(5, 3, 255), 2},
        {"translucent", gradient(4, 4, 7), 6},
        {"one pixel", gradient(1, 1, 255), 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The non-ASCII part of the name checks that a path built with utf8ToPath reaches the file
        // system both when writing and when reading.
        fs::path file = dir.path() / utf8ToPath(std::string(c.name) + " снимок.png");
        Status s = SavePNG(c.image, file);
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().text;
        // The colour type sits at byte 25: an 8-byte signature, then the IHDR length and type (4
        // bytes each), width and height (4 bytes each), and a 1-byte bit depth.
        EXPECT_EQ(pngColourType(file), c.colourType) << c.name;
        std::optional<RgbaImage> back = LoadImage(file);
        ASSERT_TRUE(back.has_value()) << c.name;
        EXPECT_EQ(back->width, c.image.width) << c.name;
        EXPECT_EQ(back->height, c.image.height) << c.name;
        EXPECT_EQ(back->pixels, c.image.pixels) << c.name;
    }
}

TEST(SavePNG, ReplacesEarlierContent) {
    TempDir dir;
    fs::path file = dir.path() / "a.png";
    writeFile(file, std::string(100000, 'x'));
    ASSERT_TRUE(SavePNG(gradient(2, 2, 255), file).ok());
    std::optional<RgbaImage> back = LoadImage(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, gradient(2, 2, 255).pixels);
    // The old content was 100000 bytes. A file under 1000 bytes shows that SavePNG cut it away
    // instead of writing over only its start.
    EXPECT_LT(fs::file_size(file), 1000u);
}

// The first call fails because the parent folder does not exist. The second fails because an empty
// image cannot be encoded. That second case also requires SavePNG to leave the existing file
// untouched when it fails.
TEST(SavePNG, FailuresAreReported) {
    TempDir dir;
    EXPECT_FALSE(SavePNG(gradient(2, 2, 255), dir.path() / "missing" / "a.png").ok());
    fs::path kept = dir.path() / "kept.png";
    writeFile(kept, "earlier");
    EXPECT_FALSE(SavePNG(RgbaImage(), kept).ok());
    EXPECT_EQ(readFile(kept), "earlier") << "an image that cannot be encoded leaves the file alone";
}

// JPEG is lossy, so each channel may be off by up to 4. Each probe lies well inside its 8 × 8
// quarter, away from the edges at 8 where colours blend.
TEST(LoadImage, DecodesJpeg) {
    TempDir dir;
    fs::path file = dir.path() / utf8ToPath("фото.jpg");
    writeFile(file, jpegBytes());
    std::optional<RgbaImage> img = LoadImage(file);
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, 16);
    ASSERT_EQ(img->height, 16);
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    };
    for (Probe p :
         {Probe{2, 2, 255, 0, 0}, Probe{13, 2, 0, 255, 0}, Probe{2, 13, 0, 0, 255}, Probe{13, 13, 255, 255, 255}}) {
        const uint8_t* px = img->at(p.x, p.y);
        EXPECT_NEAR(px[0], p.r, 4) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 4) << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 4) << p.x << "," << p.y;
        EXPECT_EQ(px[3], 255);
    }
}

// Each file carries the other format's extension, so the file would be refused if LoadImage went
// by the name.
TEST(LoadImage, DecidesByContentNotByName) {
    TempDir dir;
    fs::path jpegNamedPng = dir.path() / "photo.png";
    writeFile(jpegNamedPng, jpegBytes());
    EXPECT_TRUE(LoadImage(jpegNamedPng).has_value());
    fs::path pngNamedJpg = dir.path() / "shot.jpg";
    ASSERT_TRUE(SavePNG(gradient(3, 3, 255), pngNamedJpg).ok());
    EXPECT_TRUE(LoadImage(pngNamedJpg).has_value());
}

// Every case is stored as .img so that the name gives no hint about the format. A half PNG, a
// cut-off JPEG and GIF and BMP headers must all give nullopt.
TEST(LoadImage, GivesNothingForWhatItCannotRead) {
    TempDir dir;
    fs::path png = dir.path() / "good.png";
    ASSERT_TRUE(SavePNG(gradient(8, 8, 255), png).ok());
    const std::string goodPng = readFile(png);
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "hello"},
        {"truncated png", goodPng.substr(0, goodPng.size() / 2)},
        {"truncated jpeg", jpegBytes().substr(0, 150)},
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
        {"bmp", "BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"},
    };
    for (const Case& c : cases) {
        fs::path file = dir.path() / (std::string(c.name) + ".img");
        writeFile(file, c.content);
        EXPECT_FALSE(LoadImage(file).has_value()) << c.name;
    }
    // A missing path and a directory must also give nullopt.
    EXPECT_FALSE(LoadImage(dir.path() / "missing.png").has_value());
    EXPECT_FALSE(LoadImage(dir.path()).has_value()) << "a folder";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
