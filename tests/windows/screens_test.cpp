// Display geometry and screen grabs of the Windows backend, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/win32_backend.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::win32::captureScreen;
using platform::win32::dibToRgba;
using platform::win32::virtualScreenBounds;
using ::testing::ElementsAre;

// The first two bytes of each pixel are swapped and alpha is forced to 255 whatever the fourth
// byte held: {10,20,30,0} becomes 30,20,10,255.
TEST(Win32Screens, DibBytesBecomeOpaqueRgba) {
    const uint8_t dib[] = {10, 20, 30, 0, 1, 2, 3, 200};
    uint8_t rgba[8];
    dibToRgba(dib, 2, rgba);
    EXPECT_THAT(std::vector<uint8_t>(rgba, rgba + 8), ElementsAre(30, 20, 10, 255, 3, 2, 1, 255));
}

TEST(Win32Screens, GeometryIsConsistent) {
    auto screens = platform::win32::newScreens();
    const Rect all = screens->VirtualScreenBounds();
    EXPECT_EQ(all, virtualScreenBounds());
    EXPECT_FALSE(all.empty());
    auto monitors = screens->DisplayBounds();
    ASSERT_FALSE(monitors.empty());
    for (const Rect& m : monitors) {
        EXPECT_FALSE(m.empty());
        // A monitor lies inside the virtual screen exactly when intersecting with it leaves it
        // unchanged.
        EXPECT_EQ(m.intersect(all), m);
    }
    EXPECT_GT(screens->MaxRefreshRate(), 1);
}

TEST(Win32Screens, EmptyRegionsAreRefused) {
    auto screens = platform::win32::newScreens();
    // In the third rectangle max.x 5 is left of min.x 10, so it is empty though neither size is
    // given as zero.
    for (Rect r : {rectXYWH(10, 10, 0, 5), rectXYWH(10, 10, 5, 0), Rect{{10, 10}, {5, 20}}}) {
        auto got = screens->CaptureRegion(r);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, "empty region");
    }
}

// Every message goes to the default handler, so the class's background brush does all the
// painting.
LRESULT CALLBACK paintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A topmost window of one colour, painted by its class's background brush.
class ColourWindow {
public:
    ColourWindow(const Rect& r, COLORREF colour) : brush_(CreateSolidBrush(colour)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = paintProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = brush_;
        wc.lpszClassName = L"MivraTestColour";
        // Any class of this name left behind is unregistered first, so RegisterClassExW does not
        // fail.
        UnregisterClassW(wc.lpszClassName, wc.hInstance);
        RegisterClassExW(&wc);
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, r.min.x,
                                r.min.y, r.width(), r.height(), nullptr, nullptr, wc.hInstance, nullptr);
        UpdateWindow(hwnd_);
        // Messages are pumped for the full 300 ms so the window is painted before any capture.
        testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    // The window goes first, then its class, then the brush the class used.
    ~ColourWindow() {
        DestroyWindow(hwnd_);
        UnregisterClassW(L"MivraTestColour", GetModuleHandleW(nullptr));
        DeleteObject(brush_);
    }

private:
    HBRUSH brush_;
    HWND hwnd_;
};

TEST(Win32Screens, CaptureShowsAWindowOfAKnownColour) {
    ColourWindow window(rectXYWH(100, 80, 120, 90), RGB(0x12, 0x80, 0xF0));
    // The captured 110..210 by 90..160 area lies wholly inside the window's 100..220 by 80..170,
    // so every pixel must be its colour. RGB puts 0x12 in red, so the RGBA read back starts with
    // 0x12.
    auto got = captureScreen(rectXYWH(110, 90, 100, 70));
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->width, 100);
    ASSERT_EQ(got->height, 70);
    for (int y = 0; y < got->height; ++y) {
        for (int x = 0; x < got->width; ++x) {
            const uint8_t* p = got->at(x, y);
            ASSERT_THAT(std::vector<uint8_t>(p, p + 4), ElementsAre(0x12, 0x80, 0xF0, 255)) << x << "," << y;
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
