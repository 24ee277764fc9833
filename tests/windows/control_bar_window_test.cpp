// The recording's control bar of the Windows backend, under Wine: its window
// styles, the messages it turns into bar events, its cursors and its timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/layered_windows.h"
#include "windows/win32_test_support.h"

namespace mivra::testing {

inline LPARAM pointParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// The bar's mouse messages are posted to its window, with the cursor put
// where they say, so that the system's own tracking agrees with them.
class ControlBarPlatform {
protected:
    static inline const Rect kBar = rectXYWH(300, 200, 140, 50);
    // SetTimer may fire up to one tick of the system clock early.
    static constexpr std::chrono::milliseconds kTwoTicksAtLeast{1900};

    Result<std::unique_ptr<platform::ControlBarWindow>> openWindow(const Rect& bounds, const Rect& handArea,
                                                                   platform::ControlBarHandler handler) {
        return platform::win32::newControlBarWindow(bounds, handArea, std::move(handler));
    }
    void waitShown() {
        hwnd = findThreadWindow(L"MivraControlBar");
        ASSERT_NE(hwnd, nullptr);
    }
    void pointerTo(Point p) { post(WM_MOUSEMOVE, 0, p); }
    void press(Point p) { post(WM_LBUTTONDOWN, MK_LBUTTON, p); }
    void release(Point p) { post(WM_LBUTTONUP, 0, p); }
    void pointerAway() {
        SetCursorPos(700, 700);
        PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
    }
    bool barGone() { return !IsWindow(hwnd); }
    bool pump(const std::function<bool()>& cond, int ms) { return pumpUntil(cond, std::chrono::milliseconds(ms)); }

    void post(UINT message, WPARAM wParam, Point p) {
        SetCursorPos(kBar.min.x + p.x, kBar.min.y + p.y);
        PostMessageW(hwnd, message, wParam, pointParam(p.x, p.y));
    }

    HWND hwnd = nullptr;
};

}  // namespace mivra::testing

#include "support/control_bar_tests.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::ControlBarEvent;
using testing::pointParam;

class Win32ControlBar : public testing::ControlBar {
protected:
    // The cursor starts away from the bar, so that only the posted messages
    // reach it.
    void SetUp() override {
        SetCursorPos(700, 700);
        openBar();
    }
};

TEST_F(Win32ControlBar, IsATopmostToolWindowThatTakesTheMouseButNeverActivates) {
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    EXPECT_EQ(ex & 0x08080088, 0x08080088u);
    EXPECT_EQ(ex & WS_EX_TRANSPARENT, 0u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_NE(GetForegroundWindow(), hwnd);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right - r.left, 140);
    EXPECT_EQ(r.bottom - r.top, 50);
    EXPECT_EQ(SendMessageW(hwnd, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    bar.reset();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Win32ControlBar, MouseMessagesBecomeBarEvents) {
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, pointParam(10, 20));
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, pointParam(110, 25));
    PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, pointParam(-5, 300));  // a release beyond the bar
    PostMessageW(hwnd, WM_LBUTTONUP, 0, pointParam(115, 20));
    ASSERT_TRUE(testing::pumpUntil([&] { return seen.size() >= 5; }));
    std::vector<std::pair<Kind, Point>> got;
    for (auto& e : seen) got.emplace_back(e.kind, e.kind == Kind::MouseLeave ? Point{} : e.p);
    EXPECT_THAT(
        got, ::testing::ElementsAre(std::pair{Kind::MouseMove, Point{10, 20}},
                                    std::pair{Kind::MouseMove, Point{110, 25}}, std::pair{Kind::MouseLeave, Point{}},
                                    std::pair{Kind::LeftUp, Point{-5, 300}}, std::pair{Kind::LeftUp, Point{115, 20}}));
}

TEST_F(Win32ControlBar, HandCursorOverTheHandAreaOnly) {
    const struct {
        Point at;  // in bar coordinates
        LPCWSTR cursor;
    } cases[] = {
        {{kHand.min.x, kHand.min.y}, IDC_HAND},
        {{kHand.max.x - 1, kHand.max.y - 1}, IDC_HAND},
        {{kHand.max.x, kHand.min.y}, IDC_ARROW},
        {{10, 25}, IDC_ARROW},
    };
    for (const auto& c : cases) {
        SetCursorPos(kBar.min.x + c.at.x, kBar.min.y + c.at.y);
        SetCursor(nullptr);
        EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
                  TRUE);
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, c.cursor)) << c.at.x << "," << c.at.y;
    }
}

TEST_F(Win32ControlBar, EachOfTwoBarsGetsItsOwnEvents) {
    // Only clicks count: the real pointer may move over either bar.
    std::vector<Point> firstClicks, secondClicks;
    onEvent = [&](const ControlBarEvent& e) {
        if (e.kind == Kind::LeftUp) firstClicks.push_back(e.p);
    };
    auto made = platform::win32::newControlBarWindow(rectXYWH(600, 200, 140, 50), kHand, [&](const ControlBarEvent& e) {
        if (e.kind == Kind::LeftUp) secondClicks.push_back(e.p);
    });
    ASSERT_TRUE(made) << made.error().text;
    auto second = std::move(made).value();
    PostMessageW(hwnd, WM_LBUTTONUP, 0, pointParam(115, 20));
    ASSERT_TRUE(testing::pumpUntil([&] { return !firstClicks.empty(); }));
    EXPECT_THAT(firstClicks, ::testing::ElementsAre(Point{115, 20}));
    EXPECT_TRUE(secondClicks.empty());
    // The first bar closing leaves the second one working.
    bar.reset();
    second->Blit(RgbaImage(140, 50));
    HWND secondHwnd = testing::findThreadWindow(L"MivraControlBar");
    ASSERT_NE(secondHwnd, nullptr);
    PostMessageW(secondHwnd, WM_LBUTTONUP, 0, pointParam(5, 6));
    ASSERT_TRUE(testing::pumpUntil([&] { return !secondClicks.empty(); }));
    EXPECT_THAT(secondClicks, ::testing::ElementsAre(Point{5, 6}));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
