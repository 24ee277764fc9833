// The recording's control bar on a private Xvfb: real pointer events through
// XTest, served by the UI thread's GLib loop as in the program.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "app/recording_ui.h"
#include "core/overlay_font.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/x11_headers.h"
#include "private_display.h"
#include "support/pump_loop.h"

namespace mivra::testing {

// The pointer moves and clicks for real, over a blue window below the bar.
class ControlBarPlatform {
protected:
    static inline const Rect kBar = rectXYWH(300, 300, 140, 50);
    // A GLib timeout never fires early.
    static constexpr std::chrono::milliseconds kTwoTicksAtLeast{1990};

    ControlBarPlatform() { background = display.paintWindow(0, 0, 1280, 800, 0x0000FF, ButtonPressMask); }

    Result<std::unique_ptr<platform::ControlBarWindow>> openWindow(const Rect& bounds, const Rect& handArea,
                                                                   platform::ControlBarHandler handler) {
        return layered->NewControlBarWindow(bounds, handArea, std::move(handler));
    }
    void waitShown() { display.rootPixelSoon(kBar.min.x + 20, kBar.min.y + 20, 0x505050u); }
    void pointerTo(Point p) { move(kBar.min.x + p.x, kBar.min.y + p.y); }
    void press(Point p) {
        pointerTo(p);
        button(true);
    }
    void release(Point p) {
        pointerTo(p);
        button(false);
    }
    void pointerAway() { move(700, 700); }
    bool barGone() { return display.rootPixelSoon(kBar.min.x + 20, kBar.min.y + 20, 0x0000FFu) == 0x0000FFu; }
    bool pump(const std::function<bool()>& cond, int ms) { return pumpUntil(cond, ms); }

    void move(int x, int y) {
        XTestFakeMotionEvent(display.x(), -1, x, y, CurrentTime);
        XSync(display.x(), False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display.x(), 1, down, CurrentTime);
        XSync(display.x(), False);
    }

    PrivateDisplay display;
    Window background = 0;
    std::unique_ptr<platform::LayeredWindows> layered = platform::linux_backend::newX11LayeredWindows(display.name());
};

}  // namespace mivra::testing

#include "support/control_bar_tests.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using mivra::testing::pumpUntil;

class LinuxControlBar : public mivra::testing::ControlBar {};

TEST_F(LinuxControlBar, ShowsItsPictureCutToTheVisiblePixels) {
    openBar();
    EXPECT_EQ(display.rootPixelSoon(320, 320, 0x505050u), 0x505050u);
    EXPECT_EQ(display.rootPixelSoon(439, 349, 0x505050u), 0x505050u);
    EXPECT_EQ(display.rootPixelSoon(300, 300, 0x0000FFu), 0x0000FFu);  // clear: the window is cut there
    bar.reset();
    EXPECT_EQ(display.rootPixelSoon(320, 320, 0x0000FFu), 0x0000FFu);
}

// Pressed on the button, released beyond the bar: the bar keeps the pointer,
// so nothing reaches the window below.
TEST_F(LinuxControlBar, APressOnTheBarNeverReachesTheWindowBelow) {
    openBar();
    XEvent e;
    while (XCheckWindowEvent(display.x(), background, ButtonPressMask, &e)) {
    }
    press({110, 20});
    release({400, 300});
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    EXPECT_EQ(last(Kind::LeftUp)->p, (Point{400, 300}));
    EXPECT_FALSE(XCheckWindowEvent(display.x(), background, ButtonPressMask, &e));
}

TEST_F(LinuxControlBar, ClicksNeverTakeTheFocus) {
    Display* x = display.x();
    Window focused = display.paintWindow(900, 100, 100, 100, 0x00FF00, KeyPressMask);
    XSetInputFocus(x, focused, RevertToParent, CurrentTime);
    XSync(x, False);
    openBar();
    click({110, 20});
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    Window now = 0;
    int revert = 0;
    XGetInputFocus(x, &now, &revert);
    EXPECT_EQ(now, focused);
}

// The whole recording UI on the real backend: clicks on the frame reach the
// window below, the bar's stop button stops.
TEST_F(LinuxControlBar, RecordingFramePassesClicksAndStopButtonStops) {
    auto screens = newX11Screens(display.name());
    const Rect region = rectXYWH(200, 100, 400, 300);
    int stops = 0;
    auto ui = NewRecordingUI(*screens, *layered, region, [&] { ++stops; });
    EXPECT_EQ(display.rootPixelSoon(198, 150, 0xDC2828u), 0xDC2828u);  // the frame, outside the region
    EXPECT_EQ(display.rootPixelSoon(200, 150, 0x0000FFu), 0x0000FFu);  // the region itself is untouched

    XEvent e;
    while (XCheckWindowEvent(display.x(), background, ButtonPressMask, &e)) {
    }
    move(198, 150);
    button(true);
    button(false);
    EXPECT_TRUE(pumpUntil([&] { return XCheckWindowEvent(display.x(), background, ButtonPressMask, &e); }, 3000));

    const ControlBarLayout l = controlBarLayout(region, screens->VirtualScreenBounds(), measureText("00:00"));
    // The panel, shown as its premultiplied bytes without a compositor.
    ASSERT_EQ(display.rootPixelSoon(l.bounds.min.x + 20, l.bounds.min.y + 5, 0x1A1A20u), 0x1A1A20u);
    const Point stop{l.bounds.min.x + l.stopBtn.min.x + 13, l.bounds.min.y + l.stopBtn.min.y + 13};
    move(stop.x, stop.y);
    button(true);
    button(false);
    EXPECT_TRUE(pumpUntil([&] { return stops == 1; }, 3000));
    ui->Close();
    ui->Close();
    EXPECT_EQ(display.rootPixelSoon(198, 150, 0x0000FFu), 0x0000FFu);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
