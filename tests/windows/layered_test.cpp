// Layered windows of the Windows backend, under Wine: the canvas and the
// selection overlay's window with its nested loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/win32/layered_windows.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::OverlayEvent;
using Kind = OverlayEvent::Kind;
using ::testing::ElementsAre;

// MAKELPARAM puts x in the low word and y in the high word. The WORD casts keep negative values as
// 16-bit two's complement, so -30 is sent as 0xFFE2, and the overlay has to read it back as
// signed.
LPARAM pointParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Steps four bytes per pixel and sets R, G and B to 80 with opaque alpha. The blit test relies on
// untouched areas showing exactly 80, 80, 80, 255.
RgbaImage grey(int w, int h) {
    RgbaImage image(w, h);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 80;
        image.pixels[i + 3] = 255;
    }
    return image;
}

TEST(Win32Layered, CanvasIsAClickThroughToolWindow) {
    auto made = platform::win32::newLayeredCanvas(rectXYWH(40, 30, 200, 100));
    ASSERT_TRUE(made) << made.error().text;
    HWND hwnd = testing::findThreadWindow(L"MivraLayeredWnd");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & 0x080800A8, 0x080800A8);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_POPUP, WS_POPUP);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 40);
    // The bottom edge is y plus height: 30 + 100 = 130.
    EXPECT_EQ(r.bottom, 130);
    (*made)->Blit(grey(200, 100));
    (*made)->Destroy();
    (*made)->Destroy();
    // Destroy was called twice above. The first call removes the window, and the second must do
    // nothing.
    EXPECT_FALSE(IsWindow(hwnd));
    // A zero width makes creation fail, so the result converts to false.
    EXPECT_FALSE(platform::win32::newLayeredCanvas(rectXYWH(0, 0, 0, 10)));
}

// Each test gets a fresh 400x300 overlay at the origin and its HWND, found by class on this
// thread.
class Win32Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = platform::win32::newOverlayWindow(rectXYWH(0, 0, 400, 300));
        ASSERT_TRUE(made) << made.error().text;
        overlay = std::move(made).value();
        // Blitting the whole area gives later screen captures a known grey background.
        overlay->Blit(grey(400, 300), rectXYWH(0, 0, 400, 300));
        hwnd = testing::findThreadWindow(L"MivraOverlayWnd");
        ASSERT_NE(hwnd, nullptr);
    }

    // Runs the loop until an event of kind `last` (or 5 s of ticks) and
    // returns what arrived, ticks left out.
    std::vector<OverlayEvent> runUntil(Kind last) {
        std::vector<OverlayEvent> seen;
        int ticks = 0;
        bool placed = false;
        overlay->RunModal([&](const OverlayEvent& e) {
            // Ticks are counted, never recorded; 125 ticks at 40 ms each is the 5 s limit.
            if (e.kind == Kind::Timer) return ++ticks > 125;
            // The loop first reports where the pointer is.
            if (!std::exchange(placed, true) && e.kind == Kind::MouseMove) return false;
            seen.push_back(e);
            return e.kind == last;
        });
        return seen;
    }

    std::unique_ptr<platform::OverlayWindow> overlay;
    HWND hwnd = nullptr;
};

TEST_F(Win32Overlay, IsATopmostLayeredWindowWithACrossHair) {
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & 0x00080088, 0x00080088);
    // Unlike the canvas, the overlay must receive mouse input, so the transparent style has to be
    // absent.
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR)), LoadCursorW(nullptr, IDC_CROSS));
    // Releasing the owning pointer must destroy the window.
    overlay.reset();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Win32Overlay, DeliversADragWithSignedPoints) {
    // All messages are queued before RunModal starts and are dispatched in order inside its loop.
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, pointParam(5, 5));
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, pointParam(10, 20));
    PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, pointParam(110, 60));
    PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, pointParam(-30, 500));  // beyond the window, captured
    PostMessageW(hwnd, WM_LBUTTONUP, 0, pointParam(-30, 500));
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, pointParam(1, 1));  // after the handler is done: not seen
    auto seen = runUntil(Kind::LeftUp);
    std::vector<std::pair<Kind, Point>> got;
    for (auto& e : seen) got.emplace_back(e.kind, e.p);
    EXPECT_THAT(got,
                ElementsAre(std::pair{Kind::MouseMove, Point{5, 5}}, std::pair{Kind::LeftDown, Point{10, 20}},
                            std::pair{Kind::MouseMove, Point{110, 60}}, std::pair{Kind::MouseMove, Point{-30, 500}},
                            std::pair{Kind::LeftUp, Point{-30, 500}}));
    // Mouse capture is taken during the drag, so it must be released once the button is up.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Win32Overlay, EndsOnEscapeOrTheRightButton) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        Kind kind;
    };
    const Case cases[] = {
        {"escape", WM_KEYDOWN, VK_ESCAPE, Kind::KeyEscape},
        {"right button", WM_RBUTTONDOWN, MK_RBUTTON, Kind::RightDown},
    };
    for (const Case& c : cases) {
        // The stray 'A' key makes no event, so exactly one event, the ending one, is expected.
        PostMessageW(hwnd, WM_KEYDOWN, 'A', 0);  // other keys are ignored
        PostMessageW(hwnd, c.message, c.wParam, pointParam(7, 9));
        auto seen = runUntil(c.kind);
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].kind, c.kind) << c.name;
    }
}

TEST_F(Win32Overlay, ReportsTheMagnifiersKeyOnAFreshPressOnly) {
    // Bit 30 of a WM_KEYDOWN lParam marks an auto-repeat: the key was already down.
    constexpr LPARAM kRepeat = LPARAM{1} << 30;
    PostMessageW(hwnd, WM_KEYDOWN, 'M', 0);
    PostMessageW(hwnd, WM_KEYDOWN, 'M', kRepeat);  // held: not another toggle
    PostMessageW(hwnd, WM_KEYDOWN, 'X', 0);
    PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    auto seen = runUntil(Kind::KeyEscape);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, Kind::Key);
    EXPECT_EQ(seen[0].key, OverlayKey::Loupe);
    EXPECT_EQ(seen[1].kind, Kind::KeyEscape);
}

TEST_F(Win32Overlay, OnlyTheDirtyPartOfABlitReachesTheScreen) {
    RgbaImage image = grey(400, 300);
    auto paint = [&](const Rect& r) {
        for (int y = r.min.y; y < r.max.y; ++y) {
            for (int x = r.min.x; x < r.max.x; ++x) std::fill(image.at(x, y), image.at(x, y) + 4, 255);
        }
    };
    // Both squares are painted white in the image, but only the first is passed as dirty. The
    // screen should show white at (15,15) and grey at (105,105) and at the untouched (300,200).
    paint(rectXYWH(10, 10, 20, 20));
    paint(rectXYWH(100, 100, 20, 20));
    overlay->Blit(image, rectXYWH(10, 10, 20, 20));
    // The predicate never succeeds, so messages are pumped for the full 200 ms, and the update can
    // reach the screen before the capture.
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    auto shot = platform::win32::captureScreen(rectXYWH(0, 0, 400, 300));
    ASSERT_TRUE(shot) << shot.error().text;
    EXPECT_THAT(std::vector<uint8_t>(shot->at(15, 15), shot->at(15, 15) + 4), ElementsAre(255, 255, 255, 255));
    EXPECT_THAT(std::vector<uint8_t>(shot->at(105, 105), shot->at(105, 105) + 4), ElementsAre(80, 80, 80, 255));
    EXPECT_THAT(std::vector<uint8_t>(shot->at(300, 200), shot->at(300, 200) + 4), ElementsAre(80, 80, 80, 255));
}

TEST_F(Win32Overlay, TicksEveryFortyMilliseconds) {
    int ticks = 0;
    const DWORD start = GetTickCount();
    overlay->RunModal([&](const OverlayEvent& e) { return e.kind == Kind::Timer && ++ticks == 5; });
    // The fifth 40 ms tick comes about 200 ms in. The 150 ms bound leaves slack and still rules
    // out a much faster timer.
    EXPECT_GE(GetTickCount() - start, 150u);
}

TEST_F(Win32Overlay, AQuitMessageEndsTheLoopAndIsPassedOn) {
    // The quit is queued before the loop starts. It must end RunModal without any non-timer event
    // reaching the handler.
    PostQuitMessage(3);
    bool handled = false, placed = false;
    overlay->RunModal([&](const OverlayEvent& e) {
        // The pointer's place comes before the loop reads any message.
        if (!std::exchange(placed, true) && e.kind == Kind::MouseMove) return false;
        // Returning false keeps the loop going, so only the quit message can end it.
        handled = e.kind != Kind::Timer;
        return false;
    });
    EXPECT_FALSE(handled);
    MSG msg;
    // The loop must post the quit again with the same exit code, 3, so an outer loop still sees
    // it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
