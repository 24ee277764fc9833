#include "core/icon_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/embedded.h"
#include "core/png.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using Bytes = std::vector<uint8_t>;

RgbaImage filled(int w, int h, std::array<uint8_t, 4> rgba) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        for (size_t c = 0; c < 4; ++c) img.pixels[i + c] = rgba[c];
    }
    return img;
}

std::array<uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Bytes embedded(const std::string& name) {
    auto data = EmbeddedFile(name);
    if (!data) return {};
    return Bytes(data->begin(), data->end());
}

// The sizes Windows gives its small (16 at 96 DPI) and large (32) icons at
// the usual display scales, and the picture each is drawn from: the nearest
// picture that is not smaller, scaled down, never a smaller one scaled up.
TEST(IconPictureSize, EachScaleGetsTheNearestPictureNotSmaller) {
    struct Case {
        int percent;
        int small, smallPicture;
        int large, largePicture;
    };
    const Case cases[] = {
        {100, 16, 16, 32, 32},    {125, 20, 20, 40, 48},    {150, 24, 24, 48, 48},  {175, 28, 32, 56, 256},
        {200, 32, 32, 64, 256},   {225, 36, 48, 72, 256},   {250, 40, 48, 80, 256}, {300, 48, 48, 96, 256},
        {350, 56, 256, 112, 256}, {500, 80, 256, 160, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + "%");
        const int dpi = 96 * c.percent / 100;
        EXPECT_EQ(IconPixelsAtDpi(16, dpi), c.small);
        EXPECT_EQ(IconPixelsAtDpi(32, dpi), c.large);
        EXPECT_EQ(IconPictureSize(c.small, kProgramIconSizes), c.smallPicture);
        EXPECT_EQ(IconPictureSize(c.large, kProgramIconSizes), c.largePicture);
    }
}

TEST(IconPictureSize, OddSetsAndSizes) {
    const std::vector<int> unordered{48, 16, 32};
    EXPECT_EQ(IconPictureSize(17, unordered), 32);
    EXPECT_EQ(IconPictureSize(300, unordered), 48) << "the largest when all are smaller";
    EXPECT_EQ(IconPictureSize(0, unordered), 16);
    EXPECT_EQ(IconPictureSize(16, std::vector<int>{}), 0);
    EXPECT_EQ(IconPixelsAtDpi(16, 0), 16) << "an unknown DPI counts as 96";
}

// The generated icon files hold every size, each exactly the picture its PNG
// beside it shows, the large one as PNG and the others as BMP.
TEST(DecodeIco, TheProgramIconsHoldEverySizeAsTheirPngsShowIt) {
    const Bytes app = embedded("files/app.ico");
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(embedded("files/tray.ico"), app);
    EXPECT_EQ(IcoPictureSizes(app), std::vector<int>(kProgramIconSizes.begin(), kProgramIconSizes.end()));
    auto images = DecodeIco(app);
    ASSERT_TRUE(images.ok()) << images.error().text;
    ASSERT_EQ(images->size(), kProgramIconSizes.size());
    for (size_t i = 0; i < kProgramIconSizes.size(); ++i) {
        const int n = kProgramIconSizes[i];
        SCOPED_TRACE(n);
        const RgbaImage& img = (*images)[i];
        EXPECT_EQ(img.width, n);
        EXPECT_EQ(img.height, n);
        auto png = DecodePNG(embedded("files/icons/app-" + std::to_string(n) + ".png"));
        ASSERT_TRUE(png.ok());
        EXPECT_TRUE(png->pixels == img.pixels);
        // Entry i: width and height bytes (0 for 256), then where it starts.
        const uint8_t* entry = &app[6 + 16 * i];
        EXPECT_EQ(entry[0], n % 256);
        const uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | uint32_t(entry[15]) << 24;
        EXPECT_EQ(app[offset] == 0x89, n == 256) << "PNG for 256 only";
    }
    // The frame's corner is white and its middle clear at every size.
    for (const RgbaImage& img : *images) {
        EXPECT_EQ(pixel(img, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
        EXPECT_EQ(pixel(img, img.width / 2, img.height / 2)[3], 0);
    }
}

// An icon file with one 2 × 2 32-bit BMP picture: top row red and clear,
// bottom row half-transparent blue and green.
Bytes tinyIco() {
    Bytes ico;
    auto u16 = [&](uint16_t v) { ico.insert(ico.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    };
    u16(0), u16(1), u16(1);
    ico.insert(ico.end(), {2, 2, 0, 0});
    u16(1), u16(32), u32(40 + 16 + 8), u32(22);
    u32(40), u32(2), u32(4), u16(1), u16(32);
    for (int i = 0; i < 6; ++i) u32(0);
    ico.insert(ico.end(), {255, 0, 0, 128, 0, 255, 0, 255});  // bottom row first, as BGRA
    ico.insert(ico.end(), {0, 0, 255, 255, 0, 0, 0, 0});
    ico.insert(ico.end(), 8, 0);  // the AND mask
    return ico;
}

TEST(DecodeIco, BmpRowsComeOutTopFirstWithStraightAlpha) {
    auto images = DecodeIco(tinyIco());
    ASSERT_TRUE(images.ok()) << images.error().text;
    ASSERT_EQ(images->size(), 1u);
    const RgbaImage& img = images->front();
    EXPECT_EQ(pixel(img, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(img, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(img, 0, 1), (std::array<uint8_t, 4>{0, 0, 255, 128}));
    EXPECT_EQ(pixel(img, 1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(DecodeIco, DamagedFilesAreRefused) {
    const Bytes good = tinyIco();
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"a cursor file",
         [&] {
             Bytes b = good;
             b[2] = 2;
             return b;
         }()},
        {"no entries",
         [&] {
             Bytes b = good;
             b[4] = 0;
             return b;
         }()},
        {"entry past the end",
         [&] {
             Bytes b = good;
             b[18] = 0xF0;
             return b;
         }()},
        {"cut in the pixels", Bytes(good.begin(), good.begin() + 70)},
        {"24-bit picture only",
         [&] {
             Bytes b = good;
             b[22 + 14] = 24;
             return b;
         }()},
        {"absurd height",
         [&] {
             Bytes b = good;
             b[22 + 9] = 0x7F;
             return b;
         }()},
        {"not an icon", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeIco(c.data).ok()) << c.name;
    }
    EXPECT_TRUE(IcoPictureSizes(cases[0].data).empty());
    EXPECT_TRUE(IcoPictureSizes(cases[1].data).empty());
}

TEST(ScaleDown, AveragesTheCoveredAreaByAlpha) {
    // A uniform picture stays exactly itself at any smaller size.
    const RgbaImage grey = filled(48, 48, {90, 120, 150, 200});
    for (int n : {40, 36, 28, 17, 1}) {
        const RgbaImage s = ScaleDown(grey, n, n);
        ASSERT_EQ(s.width, n);
        ASSERT_EQ(s.height, n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) ASSERT_EQ(pixel(s, x, y), (std::array<uint8_t, 4>{90, 120, 150, 200})) << n;
        }
    }
    // Three pixels into two: each new one covers one and a half old ones.
    RgbaImage row(3, 1);
    const uint8_t values[] = {0, 90, 180};
    for (int x = 0; x < 3; ++x) {
        uint8_t* p = row.at(x, 0);
        p[0] = p[1] = p[2] = values[x];
        p[3] = 255;
    }
    const RgbaImage two = ScaleDown(row, 2, 1);
    EXPECT_EQ(pixel(two, 0, 0), (std::array<uint8_t, 4>{30, 30, 30, 255}));
    EXPECT_EQ(pixel(two, 1, 0), (std::array<uint8_t, 4>{150, 150, 150, 255}));
    // A clear pixel lends no colour: red beside clear is half-transparent red,
    // not dark red.
    RgbaImage edge(2, 1);
    edge.at(0, 0)[0] = 255, edge.at(0, 0)[3] = 255;
    EXPECT_EQ(pixel(ScaleDown(edge, 1, 1), 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
    EXPECT_EQ(pixel(ScaleDown(filled(2, 2, {0, 0, 0, 0}), 1, 1), 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(IconPictureFor, ScalesTheNearestLargerPictureDownToTheSize) {
    // Each size a colour of its own shows which picture was taken.
    const std::vector<RgbaImage> images = {filled(16, 16, {255, 0, 0, 255}), filled(48, 48, {0, 0, 255, 255}),
                                           filled(32, 32, {0, 255, 0, 255})};
    struct Case {
        int pixels;
        int size;
        std::array<uint8_t, 4> colour;
    };
    const Case cases[] = {
        {16, 16, {255, 0, 0, 255}}, {12, 12, {255, 0, 0, 255}}, {20, 20, {0, 255, 0, 255}},
        {32, 32, {0, 255, 0, 255}}, {40, 40, {0, 0, 255, 255}}, {64, 48, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        const RgbaImage img = IconPictureFor(images, c.pixels);
        EXPECT_EQ(img.width, c.size);
        EXPECT_EQ(img.height, c.size);
        ASSERT_FALSE(img.empty());
        EXPECT_EQ(pixel(img, c.size / 2, c.size / 2), c.colour);
    }
    EXPECT_TRUE(IconPictureFor({}, 16).empty());
}

// A high-contrast theme: the menu pictures take the menu text's colour and
// keep their shape, soft edges included.
TEST(InColour, KeepsTheShapeInTheOneColour) {
    RgbaImage img(4, 1);
    const std::array<uint8_t, 4> before[] = {
        {0xD0, 0x3A, 0x34, 255}, {0x34, 0x34, 0x3B, 128}, {0, 0, 0, 0}, {9, 9, 9, 1}};
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 4; ++c) img.at(x, 0)[c] = before[x][c];
    }
    const RgbaImage white = InColour(img, 255, 255, 255);
    EXPECT_EQ(pixel(white, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(white, 1, 0), (std::array<uint8_t, 4>{255, 255, 255, 128}));
    EXPECT_EQ(pixel(white, 2, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(white, 3, 0), (std::array<uint8_t, 4>{255, 255, 255, 1}));
    const RgbaImage yellow = InColour(img, 255, 255, 0);
    EXPECT_EQ(pixel(yellow, 1, 0), (std::array<uint8_t, 4>{255, 255, 0, 128}));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
