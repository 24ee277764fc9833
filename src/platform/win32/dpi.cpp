// The scale of monitors, through the per-monitor functions of Windows 10
// 1607 where they exist (looked up, so older systems start too), else the
// system-wide DPI.
#include "core/icon_files.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

template <class Fn>
Fn user32Entry(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

}  // namespace

int windowDpi(HWND hwnd) {
    static const auto getDpiForWindow = user32Entry<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow && hwnd) {
        if (UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    }
    int dpi = 0;
    if (HDC dc = GetDC(hwnd)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(hwnd, dc);
    }
    return dpi > 0 ? dpi : 96;
}

int iconMetricForDpi(int metric, int dpi) {
    static const auto forDpi = user32Entry<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (forDpi && dpi > 0) {
        if (int pixels = forDpi(metric, static_cast<UINT>(dpi)); pixels > 0) return pixels;
    }
    return IconPixelsAtDpi(metric == SM_CXICON || metric == SM_CYICON ? 32 : kSmallIconSize, dpi);
}

}  // namespace mivra::platform::win32
