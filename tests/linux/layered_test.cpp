// Layered windows of the Linux backend on a private Xvfb, which runs no
// compositing manager: ARGB windows show their colour channels as they are.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/linux/linux_backend.h"
#include "platform/linux/x11_headers.h"
#include "private_display.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using mivra::testing::PrivateDisplay;
using Kind = OverlayEvent::Kind;

// Copies the same four bytes into each four-byte pixel, so `rgba` is read as R, G, B, A in that
// order; kOpaqueGrey, for example, gives 0x50 grey at full alpha.
RgbaImage filled(int w, int h, const char rgba[4]) {
    RgbaImage image(w, h);
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::memcpy(&image.pixels[i], rgba, 4);
    return image;
}

// Overwrites pixels with min inclusive and max exclusive on both axes, so rectXYWH(10, 10, 10, 10)
// covers x and y 10 to 19; `r` is not clipped here.
void fillRect(RgbaImage& image, const Rect& r, const char rgba[4]) {
    for (int y = r.min.y; y < r.max.y; ++y) {
        for (int x = r.min.x; x < r.max.x; ++x) std::memcpy(image.at(x, y), rgba, 4);
    }
}

// Members are built in declaration order, so the private display exists before `layered` connects
// to it by name and is torn down after it.
class LinuxLayered : public ::testing::Test {
protected:
    // The default screen is 1280x800 at 24-bit depth; LinuxLayeredLeftMonitor passes a
    // 2000-pixel-wide one.
    explicit LinuxLayered(const char* geometry = "1280x800x24") : display(geometry) {}
    PrivateDisplay display;
    std::unique_ptr<LayeredWindows> layered = newX11LayeredWindows(display.name());

    // Real input through XTest, one step every 30 ms once the overlay's loop
    // has had time to grab.
    void inject(std::vector<std::function<void(Display*)>> steps) {
        // Drops any earlier timer and leftover steps so they cannot interleave with the new
        // sequence.
        cancelInput();
        steps_.assign(steps.begin(), steps.end());
        // A one-shot 150 ms timeout replaces itself with a 30 ms repeating one running nextStep
        // and stores the new id in timer_, so cancelInput always removes whichever source is
        // pending; steps run only while a loop iterates GLib's default context.
        timer_ = g_timeout_add(
            150,
            [](gpointer self) {
                auto* t = static_cast<LinuxLayered*>(self);
                t->timer_ = g_timeout_add(30, nextStep, t);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // Zeroing timer_ keeps a later call from removing an id that is no longer valid.
    void cancelInput() {
        if (timer_) g_source_remove(timer_);
        timer_ = 0;
        steps_.clear();
    }
    // No timer may fire after the fixture, which it points at, is gone.
    ~LinuxLayered() override { cancelInput(); }
    // Runs one step per tick and flushes so the fake event reaches the server at once; with five
    // steps the last runs about 300 ms after inject, and the sixth tick finds the queue empty and
    // removes the source.
    static gboolean nextStep(gpointer self) {
        auto* t = static_cast<LinuxLayered*>(self);
        if (t->steps_.empty()) {
            t->timer_ = 0;
            return G_SOURCE_REMOVE;
        }
        t->steps_.front()(t->display.x());
        t->steps_.pop_front();
        XFlush(t->display.x());
        return G_SOURCE_CONTINUE;
    }
    // Screen -1 means the current screen; x and y are root coordinates, not window ones.
    static std::function<void(Display*)> move(int x, int y) {
        return [=](Display* d) { XTestFakeMotionEvent(d, -1, x, y, CurrentTime); };
    }
    // X numbers the left button 1 and the right one 3.
    static std::function<void(Display*)> button(unsigned b, bool down) {
        return [=](Display* d) { XTestFakeButtonEvent(d, b, down, CurrentTime); };
    }
    // Press and release form one step; the keysym is turned into this server's keycode when the
    // step runs.
    static std::function<void(Display*)> key(KeySym sym) {
        return [=](Display* d) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
        };
    }

    // Runs the overlay's loop until an event of kind `last` (or 5 s) and
    // returns what arrived, ticks left out.
    std::vector<OverlayEvent> runUntil(OverlayWindow& overlay, Kind last) {
        std::vector<OverlayEvent> seen;
        const auto start = std::chrono::steady_clock::now();
        bool placed = false;
        overlay.RunModal([&](const OverlayEvent& e) {
            // Ticks are never recorded; they only end the loop once 5 s have passed, which bounds
            // a run whose input never arrives.
            if (e.kind == Kind::Timer) return std::chrono::steady_clock::now() - start > std::chrono::seconds(5);
            // The loop first reports where the pointer is.
            if (!std::exchange(placed, true) && e.kind == Kind::MouseMove) return false;
            seen.push_back(e);
            return e.kind == last;
        });
        // The loop may end before every step ran; leftovers must not reach the next overlay.
        cancelInput();
        return seen;
    }

    // On failure a non-fatal failure is recorded and nullptr returned, so callers still
    // ASSERT_TRUE; the image fills the whole window in window coordinates.
    std::unique_ptr<OverlayWindow> newOverlay(const Rect& bounds, const char rgba[4]) {
        auto overlay = layered->NewOverlayWindow(bounds);
        EXPECT_TRUE(overlay) << overlay.error().text;
        if (!overlay) return nullptr;
        (*overlay)->Blit(filled(bounds.width(), bounds.height(), rgba),
                         rectXYWH(0, 0, bounds.width(), bounds.height()));
        return std::move(overlay).value();
    }

    std::deque<std::function<void(Display*)>> steps_;
    guint timer_ = 0;
};

const char kOpaqueGrey[4] = {'\x50', '\x50', '\x50', '\xFF'};

TEST_F(LinuxLayered, OverlayDeliversADragInWindowCoordinatesEvenOutsideIt) {
    auto overlay = newOverlay(rectXYWH(0, 0, 400, 300), kOpaqueGrey);
    ASSERT_TRUE(overlay);
    // The drag leaves the 400x300 window at (600, 500), where the release must still be reported.
    inject({move(100, 100), button(1, true), move(200, 150), move(600, 500), button(1, false)});
    auto seen = runUntil(*overlay, Kind::LeftUp);
    ASSERT_GE(seen.size(), 3u);
    auto down = std::find_if(seen.begin(), seen.end(), [](auto& e) { return e.kind == Kind::LeftDown; });
    ASSERT_NE(down, seen.end());
    EXPECT_EQ(down->p, (Point{100, 100}));
    EXPECT_EQ(seen.back().kind, Kind::LeftUp);
    EXPECT_EQ(seen.back().p, (Point{600, 500}));
    std::vector<Point> moves;
    for (auto it = down; it != seen.end(); ++it) {
        if (it->kind == Kind::MouseMove) moves.push_back(it->p);
    }
    // After the press exactly these two moves arrive, the second outside the window.
    EXPECT_THAT(moves, ::testing::ElementsAre(Point{200, 150}, Point{600, 500}));

    // The grabs end with the loop.
    Window root = DefaultRootWindow(display.x());
    // The test's own connection can take both grabs only if the overlay let go of its own.
    EXPECT_EQ(XGrabPointer(display.x(), root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    EXPECT_EQ(XGrabKeyboard(display.x(), root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XUngrabPointer(display.x(), CurrentTime);
    XUngrabKeyboard(display.x(), CurrentTime);
}

TEST_F(LinuxLayered, OverlayReportsEscapeAndTheRightButton) {
    struct Case {
        const char* name;
        std::vector<std::function<void(Display*)>> steps;
        Kind kind;
    };
    const Case cases[] = {
        {"escape", {move(50, 50), key(XK_a), key(XK_Escape)}, Kind::KeyEscape},
        {"right button", {move(70, 60), button(3, true), button(3, false)}, Kind::RightDown},
        {"escape during a drag",
         {move(50, 50), button(1, true), move(90, 90), key(XK_Escape), button(1, false)},
         Kind::KeyEscape},
    };
    for (const Case& c : cases) {
        auto overlay = newOverlay(rectXYWH(0, 0, 640, 480), kOpaqueGrey);
        ASSERT_TRUE(overlay);
        inject(c.steps);
        auto seen = runUntil(*overlay, c.kind);
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_EQ(seen.back().kind, c.kind) << c.name;
        if (c.kind == Kind::RightDown) {
            EXPECT_EQ(seen.back().p, (Point{70, 60}));
        }
        // Each case gets a fresh overlay, destroyed before the next.
        overlay.reset();
        XTestFakeButtonEvent(display.x(), 1, False, CurrentTime);  // leave no button down for the next case
        XSync(display.x(), False);
    }
}

TEST_F(LinuxLayered, OverlayReportsTheMagnifiersKeyOncePerPress) {
    auto overlay = newOverlay(rectXYWH(0, 0, 640, 480), kOpaqueGrey);
    ASSERT_TRUE(overlay);
    // The x press yields no Key event, so only the two m presses are listed.
    inject({move(50, 50), key(XK_m), key(XK_x), key(XK_m), key(XK_Escape)});
    auto seen = runUntil(*overlay, Kind::KeyEscape);
    std::vector<OverlayKey> keys;
    for (const OverlayEvent& e : seen) {
        if (e.kind == Kind::Key) keys.push_back(e.key);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre(OverlayKey::Loupe, OverlayKey::Loupe));
}

TEST_F(LinuxLayered, OverlayTicksEveryFortyMilliseconds) {
    auto overlay = newOverlay(rectXYWH(0, 0, 100, 100), kOpaqueGrey);
    ASSERT_TRUE(overlay);
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    overlay->RunModal([&](const OverlayEvent& e) { return e.kind == Kind::Timer && ++ticks == 5; });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Five ticks at 40 ms make 200 ms; the bound sits 10 ms below that, and the upper one shows
    // the loop does not stall.
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST_F(LinuxLayered, FrozenOverlayShowsItsPixelsAndOnlyTheDirtyPartChanges) {
    const Rect bounds = rectXYWH(0, 0, 1280, 800);
    auto made = layered->NewOverlayWindow(bounds);
    ASSERT_TRUE(made) << made.error().text;
    auto& overlay = *made;
    // Bytes 87 6A 44 FF are read back from the root as 0x876A44: no compositor, the colour
    // channels show unchanged.
    RgbaImage image = filled(1280, 800, "\x87\x6A\x44\xFF");
    overlay->Blit(image, bounds);
    EXPECT_EQ(display.rootPixelSoon(5, 5, 0x876A44u), 0x876A44u);
    EXPECT_EQ(display.rootPixelSoon(1279, 799, 0x876A44u), 0x876A44u);

    fillRect(image, rectXYWH(10, 10, 10, 10), "\xFF\xFF\xFF\xFF");
    fillRect(image, rectXYWH(100, 100, 10, 10), "\xFF\xFF\xFF\xFF");
    // Only the dirty rectangle is pushed, so the white square at (100, 100), changed in `image`
    // but outside it, keeps the old colour.
    overlay->Blit(image, rectXYWH(10, 10, 10, 10));
    EXPECT_EQ(display.rootPixelSoon(15, 15, 0xFFFFFFu), 0xFFFFFFu);
    EXPECT_EQ(display.rootPixelSoon(105, 105, 0x876A44u), 0x876A44u);

    // Destroying the window leaves the root's own black.
    made->reset();
    EXPECT_EQ(display.rootPixelSoon(5, 5, 0u), 0u);  // the bare root again
}

TEST_F(LinuxLayered, LiveVeilIsLaidOverTheDesktopWithoutACompositor) {
    display.paintWindow(0, 0, 1280, 800, 0x204080);
    const Rect bounds = rectXYWH(0, 0, 1280, 800);
    auto made = layered->NewOverlayWindow(bounds);
    ASSERT_TRUE(made) << made.error().text;
    // Black at alpha 0x78 (120) keeps (255 - 120)/255 of the desktop: 0x20, 0x40, 0x80 become 17,
    // 34, 68, that is 0x112244.
    RgbaImage veil = filled(1280, 800, "\x00\x00\x00\x78");
    // A fully transparent hole over x 300 to 399 and y 200 to 249 leaves the desktop untouched,
    // checked at (350, 225).
    fillRect(veil, rectXYWH(300, 200, 100, 50), "\x00\x00\x00\x00");
    (*made)->Blit(veil, bounds);
    EXPECT_EQ(display.rootPixelSoon(10, 10, 0x112244u), 0x112244u);    // 135/255 of the desktop
    EXPECT_EQ(display.rootPixelSoon(350, 225, 0x204080u), 0x204080u);  // the clear selection
}

// The primary monitor sits on the right, so the virtual screen, measured from its origin, starts
// at x -1000 while the window's pixels cover root x 0 to 1999.
class LinuxLayeredLeftMonitor : public LinuxLayered {
protected:
    LinuxLayeredLeftMonitor() : LinuxLayered("2000x800x24") {
        display.setMonitor("LEFT", 0, 0, 1000, 800, false);
        display.setMonitor("MAIN", 1000, 0, 1000, 800, true);
    }
};

TEST_F(LinuxLayeredLeftMonitor, OverlayCoversTheVirtualScreenFromTheLeftMonitor) {
    auto screens = newX11Screens(display.name());
    const Rect virtualScreen = screens->VirtualScreenBounds();
    ASSERT_EQ(virtualScreen, (Rect{{-1000, 0}, {1000, 800}}));
    auto overlay = newOverlay(virtualScreen, "\x00\xFF\x00\xFF");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(display.rootPixelSoon(0, 0, 0x00FF00u), 0x00FF00u);
    EXPECT_EQ(display.rootPixelSoon(1999, 799, 0x00FF00u), 0x00FF00u);
    // Window coordinates: the left monitor's top-left is (0, 0).
    inject({move(30, 40), button(3, true), button(3, false)});
    auto seen = runUntil(*overlay, Kind::RightDown);
    ASSERT_FALSE(seen.empty());
    // Root (30, 40) is window (30, 40), since the window's top-left is the root's.
    EXPECT_EQ(seen.back().p, (Point{30, 40}));
}

TEST_F(LinuxLayered, CanvasShowsItsBorderAndLetsClicksThrough) {
    Window below = display.paintWindow(200, 200, 100, 100, 0x0000FF, ButtonPressMask);
    auto canvas = layered->NewLayeredCanvas(rectXYWH(150, 150, 200, 200));
    ASSERT_TRUE(canvas) << canvas.error().text;
    RgbaImage frame = filled(200, 200, "\xDC\x28\x28\xFF");
    // A three-pixel red border around a fully transparent inside spanning root x and y 153 to 346.
    fillRect(frame, rectXYWH(3, 3, 194, 194), "\x00\x00\x00\x00");
    (*canvas)->Blit(frame);
    EXPECT_EQ(display.rootPixelSoon(151, 151, 0xDC2828u), 0xDC2828u);
    EXPECT_EQ(display.rootPixelSoon(250, 250, 0x0000FFu), 0x0000FFu);  // the inside is cut away

    // A click on the border reaches the window below it.
    Display* x = display.x();
    // The pointer passes over the border at y 152, then the click lands at (201, 201), just inside
    // `below`.
    XTestFakeMotionEvent(x, -1, 200, 152, CurrentTime);
    XSync(x, False);
    XTestFakeMotionEvent(x, -1, 201, 201, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    XEvent e;
    // The sync before it makes the press already queued, so this non-blocking check is enough.
    EXPECT_TRUE(XCheckWindowEvent(x, below, ButtonPressMask, &e));

    // An opaque canvas over the window still lets the click through.
    (*canvas)->Blit(filled(200, 200, "\xDC\x28\x28\xFF"));
    // The canvas now covers `below` visibly; the click at the same spot must still pass.
    EXPECT_EQ(display.rootPixelSoon(250, 250, 0xDC2828u), 0xDC2828u);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(XCheckWindowEvent(x, below, ButtonPressMask, &e));

    (*canvas)->Destroy();
    (*canvas)->Destroy();
    EXPECT_EQ(display.rootPixelSoon(151, 151, 0u), 0u);
}

// A zero-width canvas and a default-constructed Rect both yield a failed Result.
TEST_F(LinuxLayered, EmptyBoundsAreRefused) {
    EXPECT_FALSE(layered->NewLayeredCanvas(rectXYWH(10, 10, 0, 10)));
    EXPECT_FALSE(layered->NewOverlayWindow(Rect{}));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
