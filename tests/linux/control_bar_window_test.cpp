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

namespace mivra::platform::linux_backend {
namespace {

using mivra::testing::PrivateDisplay;
using mivra::testing::pumpUntil;
using Kind = ControlBarEvent::Kind;

const Rect kBar = rectXYWH(300, 300, 140, 50);
const Rect kHand{{102, 12}, {128, 38}};

class LinuxControlBar : public ::testing::Test {
protected:
    LinuxControlBar() { background = display.paintWindow(0, 0, 1280, 800, 0x0000FF, ButtonPressMask); }

    // Opens the bar with an opaque grey picture whose top-left pixel is clear.
    void openBar() {
        auto made = layered->NewControlBarWindow(kBar, kHand, [this](const ControlBarEvent& e) {
            if (e.kind == Kind::Timer) {
                ++ticks;
                return;
            }
            seen.push_back(e);
            if (onEvent) onEvent(e);
        });
        ASSERT_TRUE(made) << made.error().text;
        bar = std::move(made).value();
        RgbaImage picture(kBar.width(), kBar.height());
        for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            const uint8_t grey[4] = {0x50, 0x50, 0x50, 0xFF};
            std::memcpy(&picture.pixels[i], grey, 4);
        }
        std::memset(picture.at(0, 0), 0, 4);
        bar->Blit(picture);
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display.x(), -1, x, y, CurrentTime);
        XSync(display.x(), False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display.x(), 1, down, CurrentTime);
        XSync(display.x(), False);
    }
    // Waits for an event of the kind, true when it came.
    bool waitFor(Kind kind, size_t from = 0) {
        return pumpUntil(
            [&] {
                for (size_t i = from; i < seen.size(); ++i) {
                    if (seen[i].kind == kind) return true;
                }
                return false;
            },
            3000);
    }
    const ControlBarEvent* last(Kind kind) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->kind == kind) return &*it;
        }
        return nullptr;
    }

    PrivateDisplay display;
    Window background = 0;
    std::unique_ptr<LayeredWindows> layered = newX11LayeredWindows(display.name());
    std::unique_ptr<ControlBarWindow> bar;
    std::vector<ControlBarEvent> seen;
    std::function<void(const ControlBarEvent&)> onEvent;
    int ticks = 0;
};

TEST_F(LinuxControlBar, ShowsItsPictureCutToTheVisiblePixels) {
    openBar();
    EXPECT_EQ(display.rootPixelSoon(320, 320, 0x505050u), 0x505050u);
    EXPECT_EQ(display.rootPixelSoon(439, 349, 0x505050u), 0x505050u);
    EXPECT_EQ(display.rootPixelSoon(300, 300, 0x0000FFu), 0x0000FFu);  // clear: the window is cut there
    bar.reset();
    EXPECT_EQ(display.rootPixelSoon(320, 320, 0x0000FFu), 0x0000FFu);
}

TEST_F(LinuxControlBar, MovesAndLeavingArriveInBarCoordinates) {
    openBar();
    display.rootPixelSoon(320, 320, 0x505050u);
    move(310, 320);
    ASSERT_TRUE(waitFor(Kind::MouseMove));
    EXPECT_EQ(last(Kind::MouseMove)->p, (Point{10, 20}));
    move(415, 325);
    ASSERT_TRUE(pumpUntil([&] { return last(Kind::MouseMove)->p == Point{115, 25}; }, 3000));
    EXPECT_EQ(last(Kind::MouseLeave), nullptr);
    move(700, 700);
    ASSERT_TRUE(waitFor(Kind::MouseLeave));
}

TEST_F(LinuxControlBar, ReleaseComesBackToTheBarWhereverThePressWas) {
    openBar();
    display.rootPixelSoon(320, 320, 0x505050u);
    // Pressed on the panel, released over the button.
    move(320, 320);
    button(true);
    move(410, 320);
    button(false);
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    EXPECT_EQ(last(Kind::LeftUp)->p, (Point{110, 20}));
    EXPECT_TRUE(kHand.contains(last(Kind::LeftUp)->p));

    // Pressed on the button, released beyond the bar: the release still
    // comes here, outside the button, and nothing reaches the window below.
    const size_t from = seen.size();
    XEvent e;
    while (XCheckWindowEvent(display.x(), background, ButtonPressMask, &e)) {
    }
    move(410, 320);
    button(true);
    move(700, 600);
    button(false);
    ASSERT_TRUE(waitFor(Kind::LeftUp, from));
    EXPECT_EQ(last(Kind::LeftUp)->p, (Point{400, 300}));
    EXPECT_FALSE(kHand.contains(last(Kind::LeftUp)->p));
    EXPECT_FALSE(XCheckWindowEvent(display.x(), background, ButtonPressMask, &e));
}

TEST_F(LinuxControlBar, ClicksNeverTakeTheFocus) {
    Display* x = display.x();
    Window focused = display.paintWindow(900, 100, 100, 100, 0x00FF00, KeyPressMask);
    XSetInputFocus(x, focused, RevertToParent, CurrentTime);
    XSync(x, False);
    openBar();
    display.rootPixelSoon(320, 320, 0x505050u);
    move(410, 320);
    button(true);
    button(false);
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    Window now = 0;
    int revert = 0;
    XGetInputFocus(x, &now, &revert);
    EXPECT_EQ(now, focused);
}

TEST_F(LinuxControlBar, TicksOnceASecond) {
    openBar();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 2; }, 5000));
    // A GLib timeout never fires early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990));
}

TEST_F(LinuxControlBar, HandlerMayCloseTheBar) {
    openBar();
    display.rootPixelSoon(320, 320, 0x505050u);
    onEvent = [&](const ControlBarEvent& e) {
        if (e.kind == Kind::LeftUp) bar.reset();
    };
    move(410, 320);
    button(true);
    button(false);
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    EXPECT_EQ(bar, nullptr);
    EXPECT_EQ(display.rootPixelSoon(320, 320, 0x0000FFu), 0x0000FFu);
    move(420, 330);
    const size_t count = seen.size();
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(seen.size(), count);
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

}  // namespace
}  // namespace mivra::platform::linux_backend
