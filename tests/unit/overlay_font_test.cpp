#include "core/overlay_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace mivra {
namespace MIVRA_UNITY_ID {

constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kShade{0, 0, 0, 200};

// The smallest rectangle holding every pixel that differs between a and b.
Rect changed(const RgbaImage& a, const RgbaImage& b) {
    Rect box{{a.width, a.height}, {0, 0}};
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y))) continue;
            box = {{std::min(box.min.x, x), std::min(box.min.y, y)},
                   {std::max(box.max.x, x + 1), std::max(box.max.y, y + 1)}};
        }
    }
    return box;
}

RgbaImage grey(int w, int h) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = 90;
        img.pixels[i + 3] = 255;
    }
    return img;
}

class OverlayFontTest : public ::testing::Test {
protected:
    void SetUp() override { initOverlayFont(); }
    void TearDown() override { initOverlayFont(); }
};

TEST_F(OverlayFontTest, WithoutTheFaceNothingIsDrawnOrMeasured) {
    releaseOverlayFont();
    RgbaImage img = grey(200, 60);
    const RgbaImage before = img;
    drawTextCentered(img, "100 \u00d7 50", 100, 30);
    drawTextOutlined(img, 10, 40, "abc", kWhite, kShade);
    drawTextLeftMiddle(img, 10, 30, "0:00", kWhite, kShade);
    EXPECT_EQ(img.pixels, before.pixels);
    EXPECT_EQ(measureText("100 \u00d7 50"), 0);
    EXPECT_TRUE(textCenteredBounds("abc", 100, 30).empty());
}

// The recording bar draws its clock on the bar's own thread while the UI
// thread may load or let go of the face: a draw either has the whole face or
// none (AddressSanitizer and ThreadSanitizer tell a face freed under a draw).
TEST_F(OverlayFontTest, ADrawKeepsTheFaceItStartedWith) {
    std::atomic<bool> done{false};
    std::thread ui([&] {
        while (!done) {
            releaseOverlayFont();
            initOverlayFont();
        }
    });
    RgbaImage img = grey(200, 60);
    for (int i = 0; i < 200; ++i) {
        drawTextCentered(img, "12:34", 100, 30);
        (void)textCenteredBounds("12:34", 100, 30);
        (void)measureText("12:34");
    }
    done = true;
    ui.join();
}

TEST_F(OverlayFontTest, MeasuresAdvanceWidths) {
    EXPECT_EQ(measureText(""), 0);
    const int one = measureText("0");
    EXPECT_GE(one, 12);  // DejaVu digits are 0.636 em wide: 15.3 pixels at 24 per em
    EXPECT_LE(one, 17);
    EXPECT_NEAR(measureText("00:00"), 4 * one + measureText(":"), 2);
    // Malformed UTF-8 stands for the replacement character, not for nothing.
    EXPECT_EQ(measureText("\xff"), measureText("\ufffd"));
    EXPECT_GT(measureText("\u00d7"), 0);
    EXPECT_GT(measureText("\u0412\u044b\u0434\u0435\u043b\u0438\u0442\u0435"), 5 * one);  // Cyrillic
}

TEST_F(OverlayFontTest, CentredLabelSitsOnTheCentreInsideItsBounds) {
    RgbaImage img = grey(300, 100);
    const RgbaImage before = img;
    drawTextCentered(img, "100 \u00d7 50", 150, 50);
    const Rect ink = changed(before, img);
    ASSERT_FALSE(ink.empty());
    const Rect bounds = textCenteredBounds("100 \u00d7 50", 150, 50);
    EXPECT_EQ(ink.intersect(bounds), ink) << "ink outside the reported bounds";
    EXPECT_NEAR(ink.min.x + ink.width() / 2.0, 150, 2.5);
    EXPECT_NEAR(ink.min.y + ink.height() / 2.0, 50, 4);
    EXPECT_NEAR(ink.width(), measureText("100 \u00d7 50"), 4);
    // White fill and black halo, both fully opaque somewhere.
    bool white = false, black = false;
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        white = white || (img.pixels[i] == 255 && img.pixels[i + 3] == 255);
        black = black || (img.pixels[i] == 0 && img.pixels[i + 3] == 255);
    }
    EXPECT_TRUE(white && black);
}

TEST_F(OverlayFontTest, LeftMiddleCentresTheTextBoxOnTheRow) {
    RgbaImage img(120, 60);
    drawTextLeftMiddle(img, 32, 30, "00:00", kWhite, kShade);
    const Rect ink = changed(RgbaImage(120, 60), img);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.min.x, 31);
    EXPECT_LE(ink.min.x, 34);
    // Digits stand on the baseline, which lies below the centre by half of
    // ascent minus descent; their ink is thus roughly centred on the row.
    EXPECT_NEAR(ink.min.y + ink.height() / 2.0, 30, 4);
}

// Translucent text on a transparent canvas must stay premultiplied.
TEST_F(OverlayFontTest, OutlinedTextKeepsPremultipliedPixels) {
    RgbaImage img(200, 40);
    drawTextOutlined(img, 5, 28, "Ag \u00d7 0:59", RGBA{100, 50, 0, 128}, kShade);
    int touched = 0;
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        ASSERT_LE(img.pixels[i], img.pixels[i + 3]);
        ASSERT_LE(img.pixels[i + 1], img.pixels[i + 3]);
        touched += img.pixels[i + 3] != 0;
    }
    EXPECT_GT(touched, 100);
}

TEST_F(OverlayFontTest, ClipLimitsTheText) {
    RgbaImage whole = grey(200, 60), clipped = grey(200, 60);
    const RgbaImage before = whole;
    const Rect clip{{90, 0}, {120, 40}};
    drawTextCentered(whole, "1234 \u00d7 5678", 100, 30);
    drawTextCentered(clipped, "1234 \u00d7 5678", 100, 30, clip);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 200; ++x) {
            const RgbaImage& expected = clip.contains({x, y}) ? whole : before;
            ASSERT_TRUE(std::equal(clipped.at(x, y), clipped.at(x, y) + 4, expected.at(x, y))) << x << "," << y;
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
