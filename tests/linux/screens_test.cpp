// Display geometry and screen grabs of the Linux backend, on a private Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/bgra_pixels.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/screen_layout.h"
#include "private_display.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using mivra::testing::PrivateDisplay;
using ::testing::ElementsAre;

// Each case gives the root window's size and the monitors in root coordinates; the first monitor
// flagged primary, or else the first listed, becomes the origin, and every rectangle is shifted by
// minus that point, so a monitor left of the primary gets negative x.
TEST(LinuxScreenLayout, PrimaryMonitorIsTheOrigin) {
    struct Case {
        const char* name;
        int rootW, rootH;
        // Monitor rectangles in root coordinates, each with its primary flag, in the order the
        // system reports them.
        std::vector<MonitorArea> monitors;
        Point origin;
        // Written as corners: {{-1000, 0}, {2000, 1000}} is the 3000-wide root moved 1000 to the
        // left.
        Rect virtualScreen;
        // Expected in the input order, not sorted by position.
        std::vector<Rect> displays;
    };
    // With no monitors the whole root is one display at the origin.
    const Case cases[] = {
        {"no monitors", 1280, 800, {}, {0, 0}, rectXYWH(0, 0, 1280, 800), {rectXYWH(0, 0, 1280, 800)}},
        {"one primary",
         1920,
         1080,
         {{rectXYWH(0, 0, 1920, 1080), true}},
         {0, 0},
         rectXYWH(0, 0, 1920, 1080),
         {rectXYWH(0, 0, 1920, 1080)}},
        {"monitor left of the primary, system order kept",
         3000,
         1000,
         {{rectXYWH(1000, 0, 2000, 1000), true}, {rectXYWH(0, 0, 1000, 800), false}},
         {1000, 0},
         {{-1000, 0}, {2000, 1000}},
         {rectXYWH(0, 0, 2000, 1000), rectXYWH(-1000, 0, 1000, 800)}},
        {"monitor above the primary",
         1920,
         2160,
         {{rectXYWH(0, 0, 1920, 1080), false}, {rectXYWH(0, 1080, 1920, 1080), true}},
         {0, 1080},
         {{0, -1080}, {1920, 1080}},
         {rectXYWH(0, -1080, 1920, 1080), rectXYWH(0, 0, 1920, 1080)}},
        {"none flagged: the first is primary",
         2000,
         1000,
         {{rectXYWH(500, 200, 800, 600), false}, {rectXYWH(0, 0, 500, 500), false}},
         {500, 200},
         {{-500, -200}, {1500, 800}},
         {rectXYWH(0, 0, 800, 600), rectXYWH(-500, -200, 500, 500)}},
    };
    for (const Case& c : cases) {
        ScreenLayout l = screenLayout(c.rootW, c.rootH, c.monitors);
        EXPECT_EQ(l.origin, c.origin) << c.name;
        EXPECT_EQ(l.virtualScreen, c.virtualScreen) << c.name;
        EXPECT_EQ(l.displays, c.displays) << c.name;
        // Moving the virtual screen back by the origin must give the full root, e.g. {{-1000, 0},
        // {2000, 1000}} plus (1000, 0) is 0,0 to 3000,1000.
        EXPECT_EQ(l.toRoot(l.virtualScreen), rectXYWH(0, 0, c.rootW, c.rootH)) << c.name;
    }
}

// The rate is the pixel clock over hTotal * vTotal (2200 * 1125 = 2475000, so 148500000 gives 60),
// doubled for interlace (74250000 gives 30, then 60) and halved for double scan (297000000 gives
// 120, then 60).
TEST(LinuxScreenLayout, RefreshRateOfAMode) {
    struct Case {
        unsigned long clock;
        unsigned hTotal, vTotal;
        bool doubleScan, interlace;
        int rate;
    };
    // Zero timing values and a computed rate of 1 fall back to 60.
    const Case cases[] = {
        {148500000, 2200, 1125, false, false, 60},  // 1080p60
        {297000000, 2200, 1125, false, false, 120},
        {74250000, 2200, 1125, false, true, 60},  // 1080i: fields per second
        {297000000, 2200, 1125, true, false, 60},
        {0, 2200, 1125, false, false, 60},  // Xvfb's modes carry no timing
        {148500000, 0, 0, false, false, 60},
        {2475000, 2200, 1125, false, false, 60},  // a rate of 1 means "default"
        {59400000, 2200, 1125, false, false, 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refreshRateOf(c.clock, c.hTotal, c.vTotal, c.doubleScan, c.interlace), c.rate) << c.clock;
    }
}

// The stride of 12 bytes holds two 4-byte pixels plus 4 bytes of 0xEE padding that must be
// skipped; B, G and R are swapped to R, G, B, the fourth byte (0, 99, 7) is ignored and alpha
// becomes 255.
TEST(LinuxPixels, ScreenBytesBecomeOpaqueRgba) {
    // Two rows of two pixels with four bytes of row padding.
    const uint8_t bgrx[] = {10, 20, 30, 0, 1, 2, 3, 99, 0xEE, 0xEE, 0xEE, 0xEE,
                            40, 50, 60, 7, 0, 0, 0, 0,  0xEE, 0xEE, 0xEE, 0xEE};
    // The output is packed: 2 * 2 pixels * 4 bytes, with no row padding.
    uint8_t rgba[16];
    bgrxToRgba(bgrx, 12, 2, 2, rgba);
    const uint8_t want[] = {30, 20, 10, 255, 3, 2, 1, 255, 60, 50, 40, 255, 0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(rgba, want, 16), 0);
}

// The 3x2 output has a stride of 12, so rect (1, 1, 2, 1) covers bytes 16 to 23; alpha 200 is
// copied as it is, not multiplied into the colour.
TEST(LinuxPixels, CanvasPixelsReachTheWindowAsBgraInsideTheRectOnly) {
    RgbaImage image(3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) std::memcpy(image.at(x, y), "\xC8\x00\x00\xC8", 4);  // (200, 0, 0, 200)
    }
    // The 0x11 fill shows which bytes were left untouched.
    std::vector<uint8_t> out(3 * 2 * 4, 0x11);
    rgbaToBgra(image, rectXYWH(1, 1, 2, 1), out.data(), 12);
    EXPECT_THAT(std::vector<uint8_t>(out.begin() + 16, out.end()), ElementsAre(0, 0, 200, 200, 0, 0, 200, 200));
    // Row 0 and the first pixel of row 1 keep the fill.
    EXPECT_EQ(std::count(out.begin(), out.begin() + 16, 0x11), 16);
}

// With alpha 120 the picture below keeps 135/255 of each channel: 255 gives 135, 200 gives 106 and
// 128 gives 68, rounded to nearest and written B, G, R with alpha 255; the alpha 0 pixel passes
// the picture below through unchanged.
TEST(LinuxPixels, TranslucentPixelsAreLaidOverThePictureBelow) {
    RgbaImage veil(2, 1), below(2, 1);
    std::memcpy(veil.at(0, 0), "\x00\x00\x00\x78", 4);   // the dimming colour, alpha 120
    std::memcpy(veil.at(1, 0), "\x00\x00\x00\x00", 4);   // the clear selection
    std::memcpy(below.at(0, 0), "\xFF\xC8\x80\xFF", 4);  // 255, 200, 128
    std::memcpy(below.at(1, 0), "\xFF\xC8\x80\xFF", 4);
    std::vector<uint8_t> out(8);
    rgbaOverToBgra(veil, below, rectXYWH(0, 0, 2, 1), out.data(), 8);
    EXPECT_THAT(out, ElementsAre(68, 106, 135, 255, 128, 200, 255, 255));
}

// Opaque pixels form a frame around a 4x2 transparent hole at x 3 to 6, y 3 to 4; the expected
// rectangles are horizontal bands, so rows with the same spans join into one rectangle, and the
// middle rows split into a left part and a right part.
TEST(LinuxPixels, VisibleAreaOfAFrameIsItsBorder) {
    RgbaImage frame(10, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Only the alpha byte is set, so visibility is judged by alpha alone.
            if (x < 3 || x >= 7 || y < 3 || y >= 5) frame.at(x, y)[3] = 255;
        }
    }
    EXPECT_THAT(visibleArea(frame),
                ElementsAre(rectXYWH(0, 0, 10, 3), rectXYWH(0, 3, 3, 2), rectXYWH(7, 3, 3, 2), rectXYWH(0, 5, 10, 3)));
    // A new image yields no rectangles, so its pixels start with alpha 0.
    EXPECT_TRUE(visibleArea(RgbaImage(4, 4)).empty());
}

// Each test gets its own 1280x800 Xvfb; members are built in declaration order, so the display
// exists before newX11Screens opens it by name.
class LinuxScreens : public ::testing::Test {
protected:
    PrivateDisplay display{"1280x800x24"};
    std::unique_ptr<Screens> screens = newX11Screens(display.name());
};

TEST_F(LinuxScreens, CaptureReturnsTheScreenPixelsExactly) {
    // A window whose every pixel differs, drawn with XPutImage.
    Display* x = display.x();
    const int w = 64, h = 32;
    Window win = display.paintWindow(100, 50, w, h, 0);
    // The buffer uses 32 bits per pixel at depth 24; XDestroyImage frees it along with the image.
    XImage* picture =
        XCreateImage(x, DefaultVisual(x, 0), 24, ZPixmap, 0, static_cast<char*>(malloc(w * h * 4)), w, h, 32, 0);
    for (int py = 0; py < h; ++py) {
        // Red px*4 reaches at most 252, green py*8 at most 248 and blue px+py at most 94, so no
        // channel overflows its byte.
        for (int px = 0; px < w; ++px) XPutPixel(picture, px, py, (px * 4) << 16 | (py * 8) << 8 | (px + py));
    }
    XPutImage(x, win, DefaultGC(x, 0), picture, 0, 0, 0, 0, w, h);
    XDestroyImage(picture);
    // Makes sure the server has drawn the picture before the backend reads the screen.
    XSync(x, False);

    // With no monitors set the origin is (0, 0), so the window's root position is also its virtual
    // position.
    auto got = screens->CaptureRegion(rectXYWH(100, 50, w, h));
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->width, w);
    ASSERT_EQ(got->height, h);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            const uint8_t* p = got->at(px, py);
            ASSERT_THAT(std::vector<uint8_t>(p, p + 4), ElementsAre(px * 4, py * 8, px + py, 255)) << px << "," << py;
        }
    }
}

// Only the lower-right 10x10 of the region is on screen: result pixel (0, 0) lies at (-10, -10)
// and is black, while (15, 15) lies at (5, 5) inside the painted window.
TEST_F(LinuxScreens, CaptureIsOpaqueAndBlackBeyondTheScreen) {
    display.paintWindow(0, 0, 20, 20, 0x123456);
    auto got = screens->CaptureRegion(rectXYWH(-10, -10, 20, 20));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(got->isOpaque());
    EXPECT_THAT(std::vector<uint8_t>(got->at(0, 0), got->at(0, 0) + 4), ElementsAre(0, 0, 0, 255));
    EXPECT_THAT(std::vector<uint8_t>(got->at(15, 15), got->at(15, 15) + 4), ElementsAre(0x12, 0x34, 0x56, 255));

    auto whole = screens->CaptureRegion(screens->VirtualScreenBounds());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 1280);
    EXPECT_EQ(whole->height, 800);
    EXPECT_TRUE(whole->isOpaque());
}

// Zero width, zero height, an inverted rectangle (right edge 5 left of 10) and a default Rect are
// all refused with the same text.
TEST_F(LinuxScreens, EmptyRegionsAreRefused) {
    for (Rect r : {rectXYWH(10, 10, 0, 5), rectXYWH(10, 10, 5, 0), Rect{{10, 10}, {5, 20}}, Rect{}}) {
        auto got = screens->CaptureRegion(r);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, "empty region");
    }
}

// This is the zero-clock case of RefreshRateOfAMode, reached through the backend.
TEST_F(LinuxScreens, XvfbModesHaveNoRateSoSixtyIsAssumed) { EXPECT_EQ(screens->MaxRefreshRate(), 60); }

// Two monitors side by side, the primary on the right.
class LinuxTwoMonitors : public ::testing::Test {
protected:
    // screens is built before SetUp runs, so these tests rely on the backend reading the monitor
    // layout when asked rather than when it is made.
    void SetUp() override {
        display.setMonitor("LEFT", 0, 0, 1000, 800, false);
        display.setMonitor("MAIN", 1000, 0, 2000, 1000, true);
    }

    PrivateDisplay display{"3000x1000x24"};
    std::unique_ptr<Screens> screens = newX11Screens(display.name());
};

// The primary at root x 1000 is the origin, so the left monitor starts at x -1000.
TEST_F(LinuxTwoMonitors, LeftMonitorHasNegativeCoordinates) {
    EXPECT_EQ(screens->VirtualScreenBounds(), (Rect{{-1000, 0}, {2000, 1000}}));
    EXPECT_THAT(screens->DisplayBounds(),
                ::testing::UnorderedElementsAre(rectXYWH(-1000, 0, 1000, 800), rectXYWH(0, 0, 2000, 1000)));
}

// A top-level window as a window manager and its clients describe it.
Window plainWindow(Display* x, int rx, int ry, int w, int h, bool map = true) {
    // A plain child of the root with no border; the caller owns it.
    Window win = XCreateSimpleWindow(x, DefaultRootWindow(x), rx, ry, w, h, 0, 0, 0);
    if (map) XMapWindow(x, win);
    return win;
}

// Format 32 properties take their data as an array of C long, one element per value.
void setLongs(Display* x, Window w, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(x, w, XInternAtom(x, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

// Expected areas are root positions minus the primary's origin (1000, 0), e.g. 1100 becomes 100
// and 200 becomes -800, listed top first.
TEST_F(LinuxTwoMonitors, WindowListFollowsTheManagersStackingFramesAndFlags) {
    Display* x = display.x();
    const Window framed = plainWindow(x, 1100, 100, 200, 100);
    // EWMH order: left, right, top, bottom.
    setLongs(x, framed, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 3, 20, 4});
    const Window shadowed = plainWindow(x, 200, 300, 300, 200);  // on the left monitor
    setLongs(x, shadowed, "_GTK_FRAME_EXTENTS", XA_CARDINAL, {10, 11, 12, 13});
    const Window ours = plainWindow(x, 1500, 500, 50, 50);
    // Name and class; the class hint marks the window as the program's own.
    XClassHint hint{const_cast<char*>("mivra"), const_cast<char*>("Mivra")};
    XSetClassHint(x, ours, &hint);
    const Window minimised = plainWindow(x, 1600, 500, 50, 50);
    setLongs(x, minimised, "_NET_WM_STATE", XA_ATOM, {long(XInternAtom(x, "_NET_WM_STATE_HIDDEN", False))});
    const Window panel = plainWindow(x, 1000, 0, 2000, 30);
    setLongs(x, panel, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False))});
    const Window unmapped = plainWindow(x, 1700, 500, 50, 50, false);
    const Window gone = plainWindow(x, 1800, 500, 50, 50);
    // Bottom first; a window that closed before the list was read is left out.
    setLongs(x, DefaultRootWindow(x), "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
             {long(framed), long(shadowed), long(ours), long(minimised), long(panel), long(unmapped), long(gone)});
    // Destroyed after its id is in the stacking list, so the backend meets an id that no longer
    // exists.
    XDestroyWindow(x, gone);
    XSync(x, False);

    const std::vector<stackedWindow> got = screens->TopLevelWindows();
    // Seven ids are listed, and the destroyed one is dropped.
    ASSERT_EQ(got.size(), 6u);
    // The reverse of the stacking list, which runs from the bottom up.
    struct {
        const char* name;
        Rect area;
        Insets frame, shadow;
        bool own, visible, tool;
    } want[] = {
        {"unmapped", rectXYWH(700, 500, 50, 50), {}, {}, false, false, false},
        {"panel", rectXYWH(0, 0, 2000, 30), {}, {}, false, true, true},
        {"minimised", rectXYWH(600, 500, 50, 50), {}, {}, false, false, false},
        {"ours", rectXYWH(500, 500, 50, 50), {}, {}, true, true, false},
        {"shadowed", rectXYWH(-800, 300, 300, 200), {}, {10, 11, 12, 13}, false, true, false},
        {"framed", rectXYWH(100, 100, 200, 100), {2, 3, 20, 4}, {}, false, true, false},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].area, want[i].area);
        EXPECT_EQ(got[i].frame, want[i].frame);
        EXPECT_EQ(got[i].shadow, want[i].shadow);
        EXPECT_EQ(got[i].own, want[i].own);
        EXPECT_EQ(got[i].visible, want[i].visible);
        EXPECT_EQ(got[i].tool, want[i].tool);
    }
}

// No stacking list is set on the root here, so the backend takes the root's mapped children; the
// override-redirect window must not appear, and the upper window comes first.
TEST_F(LinuxTwoMonitors, WithoutAManagerTheRootsMappedChildrenAreTheWindows) {
    Display* x = display.x();
    const Window below = plainWindow(x, 1100, 100, 200, 100);
    const Window above = plainWindow(x, 1150, 150, 200, 100);
    display.paintWindow(1200, 200, 30, 30, 0xFF0000);  // override-redirect: a menu or tooltip
    (void)below;
    (void)above;
    XSync(x, False);
    // Outlines are in virtual coordinates: root x 1150 becomes 150.
    const std::vector<Rect> outlines = windowOutlines(screens->TopLevelWindows(), screens->DisplayBounds());
    EXPECT_THAT(outlines, ElementsAre(rectXYWH(150, 150, 200, 100), rectXYWH(100, 100, 200, 100)));
}

TEST_F(LinuxTwoMonitors, CaptureOfTheVirtualScreenStartsOnTheLeftMonitor) {
    display.paintWindow(0, 0, 10, 10, 0xFF0000);     // the left monitor's top-left
    display.paintWindow(1000, 0, 10, 10, 0x00FF00);  // the primary's
    // Result pixel (0, 0) is virtual (-1000, 0), which is root (0, 0) on the left monitor.
    auto got = screens->CaptureRegion(screens->VirtualScreenBounds());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->width, 3000);
    EXPECT_THAT(std::vector<uint8_t>(got->at(0, 0), got->at(0, 0) + 4), ElementsAre(255, 0, 0, 255));
    // Virtual (0, 0) is the primary's top-left, root (1000, 0).
    auto primary = screens->CaptureRegion(rectXYWH(0, 0, 1, 1));
    ASSERT_TRUE(primary);
    EXPECT_THAT(primary->pixels, ElementsAre(0, 255, 0, 255));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
