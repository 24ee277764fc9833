/*
 * Tests the recording control bar and frame. controlBarLayout places a bar 50 pixels high and
 * textW + 80 wide, centred under the region with a 9-pixel gap. It moves the bar above the region
 * when fewer than 59 rows of room are left below, and clamps it sideways to the screen. The render
 * tests draw into a prefilled image and check single pixels of the panel, the blinking dot, the
 * stop button and the time. The overlay font is loaded around each render test, because one of
 * them releases it to check the layout without text.
 */
#include "core/control_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "core/overlay_font.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// The colours renderControlBar and recordingFrameImage are expected to produce, as straight RGBA.
constexpr RGBA kClear{0, 0, 0, 0};
constexpr RGBA kFrameRed{220, 40, 40, 255};
constexpr RGBA kPanel{26, 26, 32, 238};
constexpr RGBA kPanelOutline{64, 64, 74, 255};
constexpr RGBA kDot{226, 66, 60, 255};
constexpr RGBA kButton{206, 44, 38, 255};
constexpr RGBA kButtonHover{232, 66, 60, 255};
constexpr RGBA kButtonOutline{255, 120, 112, 255};
constexpr RGBA kButtonOutlineHover{255, 160, 152, 255};
constexpr RGBA kWhite{255, 255, 255, 255};

// Reads the four channels at (x, y) in the order r, g, b, a.
RGBA pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Formats a colour for failure messages.
std::string str(RGBA c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

const Rect kScreen = rectXYWH(0, 0, 1920, 1080);

// For the centred case the bar is 60 + 80 = 140 wide, x = 100 + (400 - 140) / 2 = 230, and y = 400
// + 9 = 409. Above the region, y = 100 - 59 = 41. Far right clamps to 1920 - 140 = 1780. When the
// bar is wider than the screen, the right clamp (100 - 140 = -40) wins over the left one.
TEST(ControlBarLayoutTest, Placement) {
    struct Case {
        const char* name;
        Rect region;
        Rect screen;
        int textW;
        Rect want;
    };
    const Case cases[] = {
        {"centred below", rectXYWH(100, 100, 400, 300), kScreen, 60, rectXYWH(100 + (400 - 140) / 2, 409, 140, 50)},
        // 1080 - 59 = 1021: at exactly 59 pixels of room the bar still fits below.
        {"exactly 59 below", {{100, 100}, {500, 1021}}, kScreen, 60, rectXYWH(230, 1030, 140, 50)},
        {"58 below goes above", {{100, 100}, {500, 1022}}, kScreen, 60, rectXYWH(230, 100 - 59, 140, 50)},
        {"full screen goes above, off screen", kScreen, kScreen, 60, rectXYWH(890, -59, 140, 50)},
        // The centre is computed with truncation towards zero: (5 - 140) / 2 = -67.
        {"narrow region truncates", rectXYWH(300, 100, 5, 5), kScreen, 60, rectXYWH(233, 114, 140, 50)},
        {"far left shifted right", rectXYWH(0, 100, 20, 20), kScreen, 60, rectXYWH(0, 129, 140, 50)},
        {"far right shifted left", rectXYWH(1900, 100, 20, 20), kScreen, 60, rectXYWH(1780, 129, 140, 50)},
        {"negative virtual screen", rectXYWH(-1280, 0, 10, 10), rectXYWH(-1280, -200, 3200, 1280), 60,
         rectXYWH(-1280, 19, 140, 50)},
        {"wider than the screen sticks to the right", rectXYWH(10, 10, 50, 50), rectXYWH(0, 0, 100, 600), 60,
         rectXYWH(-40, 69, 140, 50)},
        {"no font", rectXYWH(100, 100, 400, 300), kScreen, 0, rectXYWH(260, 409, 80, 50)},
    };
    for (const Case& c : cases) {
        ControlBarLayout l = controlBarLayout(c.region, c.screen, c.textW);
        EXPECT_EQ(l.bounds, c.want) << c.name << ": got " << l.bounds.min.x << "," << l.bounds.min.y << " " << l.width()
                                    << "x" << l.height();
        // In bar coordinates the stop button is a 26-pixel square 12 pixels from the top. With
        // textW 60 it spans x 102 to 128, which leaves 12 pixels to the bar's right edge.
        EXPECT_EQ(l.stopBtn, (Rect{{c.textW + 42, 12}, {c.textW + 68, 38}})) << c.name;
    }
}

// Only 30 rows are left below the region, so the bar goes above it and ends at 500 - 9 = 491.
TEST(ControlBarLayoutTest, AboveLeavesTheSameGapAsBelow) {
    const Rect region{{100, 500}, {500, 1050}};
    ControlBarLayout l = controlBarLayout(region, kScreen, 60);
    EXPECT_EQ(region.min.y - l.bounds.max.y, 9);  // 3 of frame, 6 of gap
    ControlBarLayout below = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, 60);
    EXPECT_EQ(below.bounds.min.y - 400, 9);
}

TEST(ElapsedTextTest, MinutesAndSeconds) {
    // Minutes are not wrapped at 60, and seconds always take two digits.
    EXPECT_EQ(elapsedText(0), "0:00");
    EXPECT_EQ(elapsedText(9), "0:09");
    EXPECT_EQ(elapsedText(65), "1:05");
    EXPECT_EQ(elapsedText(6000), "100:00");
}

// The font is loaded both before and after each test, so a test that releases it still leaves a
// loaded font for the next one.
class ControlBarRenderTest : public ::testing::Test {
protected:
    void SetUp() override { initOverlayFont(); }
    void TearDown() override { initOverlayFont(); }

    // The junk fill makes any pixel that renderControlBar leaves unpainted show up, for example a
    // rounded corner that should be transparent.
    static RgbaImage render(const ControlBarLayout& l, int seconds, bool hover) {
        RgbaImage img(l.width(), l.height());
        // Whatever was there before is cleared first.
        fillRect(img, imageRect(img), RGBA{1, 2, 3, 4});
        renderControlBar(img, l, seconds, hover);
        return img;
    }
};

// The corners are cleared, a one-pixel outline runs along the edges, and the panel fills the
// inside.
TEST_F(ControlBarRenderTest, PanelCornersAndOutline) {
    const ControlBarLayout l = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, measureText("00:00"));
    RgbaImage img = render(l, 0, false);
    EXPECT_EQ(pixel(img, 0, 0), kClear);  // rounded corner
    EXPECT_EQ(pixel(img, l.width() - 1, l.height() - 1), kClear);
    EXPECT_EQ(pixel(img, l.width() / 2, 0), kPanelOutline);
    EXPECT_EQ(pixel(img, 0, l.height() / 2), kPanelOutline);
    EXPECT_EQ(pixel(img, 5, 5), kPanel);
}

// The dot is centred at (17, 25). (22, 25) lies exactly 5 away, so the rim is included, while (21,
// 29) is 4² + 4² = 32 away and falls outside.
TEST_F(ControlBarRenderTest, DotShowsOnEvenSecondsOnly) {
    const ControlBarLayout l = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, measureText("00:00"));
    for (int seconds : {0, 1, 2, 59, 60, 61}) {
        RgbaImage img = render(l, seconds, false);
        const bool even = seconds % 2 == 0;
        EXPECT_EQ(pixel(img, 17, 25), even ? kDot : kPanel) << seconds;
        EXPECT_EQ(pixel(img, 22, 25), even ? kDot : kPanel) << seconds;  // radius 5
        EXPECT_EQ(pixel(img, 21, 29), kPanel) << seconds;                // 16 + 16 > 25
    }
}

// centerSquare(b, 12) sits (26 - 12) / 2 = 7 pixels in from each side and is half-open: its max
// corner is button colour, not white.
TEST_F(ControlBarRenderTest, StopButtonColoursFollowHover) {
    const ControlBarLayout l = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, measureText("00:00"));
    const Rect b = l.stopBtn;
    for (bool hover : {false, true}) {
        RgbaImage img = render(l, 3, hover);
        EXPECT_EQ(pixel(img, b.min.x + 3, b.min.y + 13), hover ? kButtonHover : kButton) << hover;
        EXPECT_EQ(pixel(img, b.min.x + 13, b.min.y), hover ? kButtonOutlineHover : kButtonOutline) << hover;
        EXPECT_EQ(pixel(img, b.min.x, b.min.y), kPanel) << "rounded corner shows the panel";
        const Rect square = centerSquare(b, 12);
        EXPECT_EQ(square, (Rect{{b.min.x + 7, b.min.y + 7}, {b.min.x + 19, b.min.y + 19}}));
        for (Point p : {square.min, Point{square.max.x - 1, square.max.y - 1}}) {
            EXPECT_EQ(pixel(img, p.x, p.y), kWhite) << hover;
        }
        EXPECT_EQ(pixel(img, square.max.x, square.max.y), hover ? kButtonHover : kButton);
    }
}

// The pixels that differ between two renderings lie in the time's place.
TEST_F(ControlBarRenderTest, TimeIsDrawnBetweenDotAndButton) {
    const int textW = measureText("00:00");
    ASSERT_GT(textW, 0);
    const ControlBarLayout l = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, textW);
    // 2 and 14 are both even, so the dot looks the same in both, and only the time text ("0:02" vs
    // "0:14") can differ.
    RgbaImage a = render(l, 2, false), b = render(l, 14, false);
    int changed = 0, white = 0;
    for (int y = 0; y < l.height(); ++y) {
        for (int x = 0; x < l.width(); ++x) {
            if (pixel(a, x, y) == pixel(b, x, y)) continue;
            ++changed;
            EXPECT_GE(x, 31) << y;
            EXPECT_LT(x, l.stopBtn.min.x) << y;
        }
    }
    for (int y = 0; y < l.height(); ++y) {
        // Counting white pixels shows that glyphs really are drawn, not just that something
        // changed.
        for (int x = 32; x < l.stopBtn.min.x; ++x) white += pixel(a, x, y) == kWhite;
    }
    EXPECT_GT(changed, 0);
    EXPECT_GT(white, 10);
}

// With no font, measureText returns 0, so the button starts at 42 and no time is drawn.
TEST_F(ControlBarRenderTest, WithoutFontTheBarIs80WideWithoutTime) {
    releaseOverlayFont();
    const int textW = measureText("00:00");
    EXPECT_EQ(textW, 0);
    const ControlBarLayout l = controlBarLayout(rectXYWH(100, 100, 400, 300), kScreen, textW);
    EXPECT_EQ(l.width(), 80);
    RgbaImage img = render(l, 0, true);
    EXPECT_EQ(pixel(img, 17, 25), kDot);
    EXPECT_EQ(pixel(img, l.stopBtn.min.x + 3, l.stopBtn.min.y + 13), kButtonHover);
    // x + 10 and y = 25 both lie inside the white square, which spans 7 to 19 within the button.
    EXPECT_EQ(pixel(img, l.stopBtn.min.x + 10, 25), kWhite);  // the stop square
    // Between the dot and the button only panel colour may remain, which proves no text was drawn.
    for (int y = 1; y < l.height() - 1; ++y) {
        for (int x = 28; x < l.stopBtn.min.x - 1; ++x) EXPECT_EQ(pixel(img, x, y), kPanel) << x << "," << y;
    }
}

// The frame lies 3 pixels outside the region on each side: 50 - 3 = 47 and 50 + 7 + 3 = 60, so the
// image is 13 × 11 and the region's own 7 × 5 pixels stay transparent.
TEST(RecordingFrameTest, RedBorderOutsideTransparentInside) {
    const Rect region = rectXYWH(50, 40, 7, 5);
    EXPECT_EQ(recordingFrameBounds(region), (Rect{{47, 37}, {60, 48}}));
    RgbaImage img = recordingFrameImage(region);
    ASSERT_EQ(img.width, 13);
    ASSERT_EQ(img.height, 11);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const bool inside = x >= 3 && x < 10 && y >= 3 && y < 8;
            EXPECT_EQ(pixel(img, x, y), inside ? kClear : kFrameRed) << x << "," << y << " " << str(pixel(img, x, y));
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
