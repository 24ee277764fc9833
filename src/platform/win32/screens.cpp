/*
 * Reports the desktop's monitor rectangles, the display's refresh rate and screenshots of a region
 * through the Screens interface. Win32Screens keeps no state and forwards to the free functions
 * below. A capture copies the screen DC into a DIB section and then rewrites its bytes as RGBA.
 */
#include <vector>

#include "core/grab_input.h"
#include "core/image.h"
#include "platform/win32/gdi_handles.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// EnumDisplayMonitors hands every monitor to a plain callback, with the
// caller's list as its data.
BOOL CALLBACK displayMonitorProc(HMONITOR, HDC, LPRECT monitor, LPARAM data) {
    // The LPARAM carries DisplayBounds' local vector, and returning TRUE moves the enumeration on
    // to the next monitor.
    auto* rects = reinterpret_cast<std::vector<Rect>*>(data);
    rects->push_back(Rect{{static_cast<int>(monitor->left), static_cast<int>(monitor->top)},
                          {static_cast<int>(monitor->right), static_cast<int>(monitor->bottom)}}
                         .canonical());
    return TRUE;
}

class Win32Screens : public Screens {
public:
    Rect VirtualScreenBounds() override { return virtualScreenBounds(); }

    std::vector<Rect> DisplayBounds() override {
        std::vector<Rect> rects;
        EnumDisplayMonitors(nullptr, nullptr, displayMonitorProc, reinterpret_cast<LPARAM>(&rects));
        // With no monitor reported, the whole virtual screen is returned as the one display, so
        // the list is never empty.
        if (rects.empty()) rects.push_back(virtualScreenBounds());
        return rects;
    }

    int MaxRefreshRate() override {
        DEVMODEW mode{};
        mode.dmSize = sizeof(DEVMODEW);  // 220
        // A frequency of 0 or 1 names the hardware default rather than a rate, so 60 is reported
        // then, just as when the call fails.
        if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
            return static_cast<int>(mode.dmDisplayFrequency);
        }
        return 60;
    }

    std::vector<stackedWindow> TopLevelWindows() override { return topLevelWindows(); }

    Result<RgbaImage> CaptureRegion(const Rect& r) override { return captureScreen(r); }

    std::vector<std::string> FFmpegScreenInput(const Rect& region, int w, int h, int64_t fps) override {
        return gdigrabInput(region, w, h, fps);
    }
};

}  // namespace

Rect virtualScreenBounds() {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The origin can be negative: a monitor 1920 wide to the left of the primary gives x -1920 and
    // w 3840, so the rectangle spans -1920 to 1920.
    return Rect{{x, y}, {x + w, y + h}}.canonical();
}

void dibToRgba(const uint8_t* dib, size_t pixelCount, uint8_t* rgba) {
    // Each pixel is four bytes in blue, green, red order; alpha is set opaque rather than copied
    // from the fourth byte.
    for (size_t i = 0; i < pixelCount; ++i, dib += 4, rgba += 4) {
        rgba[0] = dib[2];
        rgba[1] = dib[1];
        rgba[2] = dib[0];
        rgba[3] = 255;
    }
}

Result<RgbaImage> captureScreen(const Rect& r) {
    const int w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return Error{"empty region"};
    ScreenDC screen;
    if (!screen.get()) return Error{"GetDC failed"};
    MemoryDC memory(screen.get());
    if (!memory.get()) return Error{"CreateCompatibleDC failed"};
    DibSection dib(memory.get(), w, h);
    if (!dib.ok()) return Error{"CreateDIBSection failed"};
    Selection selected(memory.get(), dib.get());
    // CAPTUREBLT brings in layered windows (the recording frame and bar).
    if (!BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.min.x, r.min.y, SRCCOPY | CAPTUREBLT)) {
        return Error{"BitBlt failed"};
    }
    // GDI may batch the BitBlt, so it is flushed before the DIB's bits are read directly;
    // otherwise they might not yet hold the copied pixels.
    GdiFlush();
    RgbaImage image(w, h);
    dibToRgba(dib.bits(), static_cast<size_t>(w) * h, image.pixels.data());
    return image;
}

std::unique_ptr<Screens> newScreens() { return std::make_unique<Win32Screens>(); }

}  // namespace mivra::platform::win32
