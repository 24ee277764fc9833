/*
 * Drives a recording UI against fake screens and fake layered windows, which log each canvas and
 * control bar opened, their images, the stop button's hit area and how often the bar was blitted.
 * Events reach the UI through the fake's barEvent, and each test checks the logged output
 * afterwards. The tests cover the opening layout, hover repaints, the per-second timer with its
 * blinking dot, when the stop callback fires, and closing: from inside the stop callback, twice,
 * and with window creation failing.
 */
#include "app/recording_ui.h"

#include <gtest/gtest.h>

#include "core/overlay_font.h"
#include "support/fake_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using Kind = platform::ControlBarEvent::Kind;
using testing::FakeLayeredWindows;
using testing::FakeScreens;

// Colours read back from the rendered bar: the button at rest, the button under the mouse, and the
// recording dot.
constexpr RGBA kButton{206, 44, 38, 255};
constexpr RGBA kButtonHover{232, 66, 60, 255};
constexpr RGBA kDot{226, 66, 60, 255};

// Reads the four bytes at (x, y) as red, green, blue and alpha.
RGBA pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

class RecordingUITest : public ::testing::Test {
protected:
    void SetUp() override { initOverlayFont(); }

    // The stop callback only counts its calls, so tests can check whether it fired without closing
    // anything.
    std::unique_ptr<RecordingUI> open() {
        return NewRecordingUI(screens, windows, region, [this] { ++stops; });
    }
    void event(Kind kind, Point p = {}) { windows.barEvent(kind, p); }
    // Samples 3 pixels right and 13 down from the stop button's top-left corner, a point the hover
    // and rest colours both paint.
    RGBA buttonColour() const {
        const Rect b = windows.log.barHandArea;
        return pixel(windows.log.barImage, b.min.x + 3, b.min.y + 13);
    }

    FakeScreens screens;
    FakeLayeredWindows windows;
    // Top-left 200,150 and size 641×361, so its far corner is 841,511.
    const Rect region = rectXYWH(200, 150, 641, 361);
    int stops = 0;
};

TEST_F(RecordingUITest, ShowsFrameAndBarBesideTheRegion) {
    auto ui = open();
    ASSERT_EQ(windows.log.canvases.size(), 1u);
    // The frame canvas reaches 3 pixels beyond the region on every side: 200−3=197, 150−3=147,
    // 841+3=844 and 511+3=514.
    EXPECT_EQ(windows.log.canvases[0], (Rect{{197, 147}, {844, 514}}));
    EXPECT_EQ(windows.log.canvasImage.pixels, recordingFrameImage(region).pixels);
    // The bar's layout is derived from the region, the virtual screen and the width of "00:00",
    // the widest text the bar shows at the start.
    const ControlBarLayout want = controlBarLayout(region, screens.virtualScreen, measureText("00:00"));
    ASSERT_EQ(windows.log.bars.size(), 1u);
    EXPECT_EQ(windows.log.bars[0], want.bounds);
    EXPECT_EQ(windows.log.barHandArea, want.stopBtn);
    EXPECT_EQ(windows.log.barBlits, 1);
    EXPECT_EQ(buttonColour(), kButton);
    EXPECT_EQ(pixel(windows.log.barImage, 17, 25), kDot);  // second 0 shows the dot
}

// The bar is blitted again only when the hover state flips. The button's max corner is exclusive,
// so b.max.x−1 still hovers and b.max.x does not.
TEST_F(RecordingUITest, HoverRedrawsOnlyWhenItChanges) {
    auto ui = open();
    const Rect b = windows.log.barHandArea;
    const struct {
        Kind kind;
        Point p;
        RGBA button;
        int blits;
    } steps[] = {
        {Kind::MouseMove, {5, 5}, kButton, 1},                   // on the panel: nothing changes
        {Kind::MouseMove, {b.min.x, b.min.y}, kButtonHover, 2},  // onto the button
        {Kind::MouseMove, {b.max.x - 1, b.max.y - 1}, kButtonHover, 2},
        {Kind::MouseMove, {b.max.x, b.min.y}, kButton, 3},  // just right of it
        {Kind::MouseMove, {b.min.x + 4, b.min.y + 4}, kButtonHover, 4},
        {Kind::MouseLeave, {}, kButton, 5},  // leaving the bar
        {Kind::MouseLeave, {}, kButton, 5},
    };
    // Each step is checked on its own, so a wrong colour or blit count names the point that caused
    // it.
    for (const auto& s : steps) {
        event(s.kind, s.p);
        EXPECT_EQ(buttonColour(), s.button) << s.p.x << "," << s.p.y;
        EXPECT_EQ(windows.log.barBlits, s.blits) << s.p.x << "," << s.p.y;
    }
    EXPECT_EQ(stops, 0);
}

// The first tick moves to second 1 and hides the dot; the second tick shows it again. The whole
// image must then equal the bar rendered directly for second 2.
TEST_F(RecordingUITest, TimerCountsSecondsAndBlinksTheDot) {
    auto ui = open();
    event(Kind::Timer);
    EXPECT_EQ(windows.log.barBlits, 2);
    EXPECT_NE(pixel(windows.log.barImage, 17, 25), kDot);
    event(Kind::Timer);
    EXPECT_EQ(pixel(windows.log.barImage, 17, 25), kDot);
    RgbaImage expected(windows.log.barImage.width, windows.log.barImage.height);
    renderControlBar(expected, controlBarLayout(region, screens.virtualScreen, measureText("00:00")), 2, false);
    EXPECT_EQ(windows.log.barImage.pixels, expected.pixels);
}

TEST_F(RecordingUITest, StopFiresOnAReleaseOverTheButtonOnly) {
    auto ui = open();
    const Rect b = windows.log.barHandArea;
    // Just left of the button, and on its bottom edge b.max.y, which is exclusive, so neither
    // release hits it.
    event(Kind::LeftUp, {b.min.x - 1, b.min.y});
    event(Kind::LeftUp, {b.min.x, b.max.y});
    event(Kind::LeftUp, {-20, 200});  // released far outside after a press on the bar
    EXPECT_EQ(stops, 0);
    event(Kind::LeftUp, {b.min.x, b.min.y});
    EXPECT_EQ(stops, 1);
}

// The callback closes and destroys the UI while the UI is still handling its own event; both
// windows must end up closed and the callback must run once.
TEST_F(RecordingUITest, StopMayCloseTheBarFromInsideItsOwnEvent) {
    std::unique_ptr<RecordingUI> ui;
    ui = NewRecordingUI(screens, windows, region, [&] {
        ++stops;
        ui->Close();
        ui.reset();
    });
    const Rect b = windows.log.barHandArea;
    event(Kind::LeftUp, {b.min.x + 1, b.min.y + 1});
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(windows.log.barsOpen, 0);
    EXPECT_EQ(windows.log.canvasesOpen, 0);
}

TEST_F(RecordingUITest, CloseTwiceAndWithoutWindows) {
    // Bit 0 makes the canvas fail and bit 1 makes the bar fail, so the four passes cover every
    // combination. Close must then leave nothing open, stay harmless when repeated, and be
    // harmless before destruction.
    for (int failing = 0; failing < 4; ++failing) {
        windows.canvasFails = failing & 1;
        windows.barFails = failing & 2;
        auto ui = open();
        EXPECT_EQ(windows.log.canvasesOpen, windows.canvasFails ? 0 : 1) << failing;
        EXPECT_EQ(windows.log.barsOpen, windows.barFails ? 0 : 1) << failing;
        ui->Close();
        EXPECT_EQ(windows.log.canvasesOpen, 0);
        EXPECT_EQ(windows.log.barsOpen, 0);
        ui->Close();
        ui.reset();
        EXPECT_EQ(windows.log.canvasesOpen, 0);
        EXPECT_EQ(windows.log.barsOpen, 0);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
