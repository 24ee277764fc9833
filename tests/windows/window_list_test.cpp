// The top-level window list a click over the overlay picks from, read from
// real windows under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/window_pick.h"
#include "platform/win32/win32_backend.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::win32::topLevelWindows;

LRESULT CALLBACK plainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr wchar_t kClass[] = L"MivraTestListed";

// A top-level window of this thread, destroyed with the object.
class ListedWindow {
public:
    ListedWindow(const Rect& r, DWORD style, DWORD exStyle) {
        hwnd_ = CreateWindowExW(exStyle, kClass, L"listed", style, r.min.x, r.min.y, r.width(), r.height(), nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~ListedWindow() { DestroyWindow(hwnd_); }
    ListedWindow(const ListedWindow&) = delete;
    ListedWindow& operator=(const ListedWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    Rect rect() const {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return Rect{{int(r.left), int(r.top)}, {int(r.right), int(r.bottom)}};
    }

private:
    HWND hwnd_ = nullptr;
};

class Win32WindowList : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = plainProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
    }
    void TearDown() override { UnregisterClassW(kClass, GetModuleHandleW(nullptr)); }
};

// The entry whose own rectangle is r, or none; the test's windows have
// rectangles no other window shares.
const stackedWindow* entryFor(const std::vector<stackedWindow>& list, const Rect& r, size_t* index = nullptr) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].area != r) continue;
        if (index) *index = i;
        return &list[i];
    }
    return nullptr;
}

TEST_F(Win32WindowList, ListsRealWindowsTopFirstWithTheirFlags) {
    const DWORD framed = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ListedWindow below(rectXYWH(100, 100, 300, 200), framed, 0);
    ListedWindow above(rectXYWH(250, 150, 310, 210), framed, 0);
    ListedWindow palette(rectXYWH(600, 120, 150, 110), WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW);
    ListedWindow hidden(rectXYWH(620, 400, 170, 90), WS_POPUP, 0);
    ListedWindow minimised(rectXYWH(50, 420, 230, 130), framed, 0);
    ShowWindow(minimised.hwnd(), SW_MINIMIZE);
    SetWindowPos(above.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_TRUE(
        testing::pumpUntil([&] { return GetTopWindow(nullptr) == above.hwnd() && IsIconic(minimised.hwnd()); }));

    const std::vector<stackedWindow> list = topLevelWindows();
    size_t aboveAt = 0, belowAt = 0;
    const stackedWindow* a = entryFor(list, above.rect(), &aboveAt);
    const stackedWindow* b = entryFor(list, below.rect(), &belowAt);
    const stackedWindow* p = entryFor(list, palette.rect());
    const stackedWindow* h = entryFor(list, hidden.rect());
    const stackedWindow* m = entryFor(list, minimised.rect());
    ASSERT_TRUE(a && b && p && h && m);
    EXPECT_LT(aboveAt, belowAt) << "the list runs from the top of the stack down";
    for (const stackedWindow* w : {a, b, p, h, m}) EXPECT_TRUE(w->own) << "this process's windows are its own";
    EXPECT_TRUE(a->visible && b->visible && p->visible);
    EXPECT_FALSE(h->visible);
    EXPECT_FALSE(m->visible);
    EXPECT_TRUE(p->tool);
    EXPECT_FALSE(a->tool || b->tool);
    EXPECT_FALSE(a->cloaked || b->cloaked);
    for (const stackedWindow* w : {a, b}) {
        // The shadow, if the system reports one, lies inside the window.
        EXPECT_GE(w->shadow.left, 0);
        EXPECT_GE(w->shadow.right, 0);
        EXPECT_GE(w->shadow.top, 0);
        EXPECT_GE(w->shadow.bottom, 0);
        EXPECT_LT(w->shadow.left + w->shadow.right, w->area.width());
    }

    // As another program's windows, the same entries give the outlines a click
    // picks: the upper window where the two overlap, the lower one beside it,
    // nothing over the palette or where the hidden and minimised ones are.
    std::vector<stackedWindow> foreign;
    for (const stackedWindow* w : {a, b, p, h, m}) {
        foreign.push_back(*w);
        foreign.back().own = false;
    }
    std::sort(foreign.begin(), foreign.end(), [&](const stackedWindow& x, const stackedWindow& y) {
        size_t ix = 0, iy = 0;
        entryFor(list, x.area, &ix);
        entryFor(list, y.area, &iy);
        return ix < iy;
    });
    const std::vector<Rect> outlines = windowOutlines(foreign, {rectXYWH(0, 0, 1280, 800)});
    ASSERT_EQ(outlines.size(), 2u);
    const auto outlineOf = [](const stackedWindow& w) {
        return Rect{{w.area.min.x + w.shadow.left, w.area.min.y + w.shadow.top},
                    {w.area.max.x - w.shadow.right, w.area.max.y - w.shadow.bottom}};
    };
    EXPECT_EQ(windowAt(outlines, {300, 200}), outlineOf(*a));
    EXPECT_EQ(windowAt(outlines, {120, 120}), outlineOf(*b));
    EXPECT_EQ(windowAt(outlines, {650, 150}), std::nullopt);
    EXPECT_EQ(windowAt(outlines, {700, 450}), std::nullopt);
    EXPECT_EQ(windowAt(outlines, {100, 480}), std::nullopt);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
