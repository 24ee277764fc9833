// The recording's control bar of the Windows backend, under Wine: its window
// styles, the messages it turns into bar events, its cursors and its timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/layered_windows.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace {

using platform::ControlBarEvent;
using Kind = ControlBarEvent::Kind;

const Rect kBar = rectXYWH(300, 200, 140, 50);
const Rect kHand{{102, 12}, {128, 38}};

LPARAM pointParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

class Win32ControlBar : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = platform::win32::newControlBarWindow(kBar, kHand, [this](const ControlBarEvent& e) {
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
            picture.pixels[i] = picture.pixels[i + 1] = picture.pixels[i + 2] = 80;
            picture.pixels[i + 3] = 255;
        }
        bar->Blit(picture);
        hwnd = testing::findThreadWindow(L"MivraControlBar");
        ASSERT_NE(hwnd, nullptr);
    }

    std::unique_ptr<platform::ControlBarWindow> bar;
    HWND hwnd = nullptr;
    std::vector<ControlBarEvent> seen;
    std::function<void(const ControlBarEvent&)> onEvent;
    int ticks = 0;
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

TEST_F(Win32ControlBar, TicksOnceASecond) {
    const DWORD start = GetTickCount();
    ASSERT_TRUE(testing::pumpUntil([&] { return ticks >= 2; }, std::chrono::milliseconds(5000)));
    EXPECT_GE(GetTickCount() - start, 1900u);
}

TEST_F(Win32ControlBar, HandlerMayDestroyTheBar) {
    onEvent = [&](const ControlBarEvent& e) {
        if (e.kind == Kind::LeftUp) bar.reset();
    };
    PostMessageW(hwnd, WM_LBUTTONUP, 0, pointParam(115, 20));
    ASSERT_TRUE(testing::pumpUntil([&] { return bar == nullptr; }));
    EXPECT_FALSE(IsWindow(hwnd));
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(seen.size(), 1u);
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

}  // namespace
}  // namespace mivra
