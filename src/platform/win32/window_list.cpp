#include <cwchar>

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// dwmapi.h's attribute numbers; the library is loaded when first needed, so
// the program imports nothing beyond the usual system libraries.
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS
constexpr DWORD kCloaked = 14;             // DWMWA_CLOAKED
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

DwmGetWindowAttributeFn dwmGetWindowAttribute() {
    // Loaded once for the process and never unloaded: the function lives as
    // long as the program.
    static const DwmGetWindowAttributeFn fn = [] {
        HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dwm) return DwmGetWindowAttributeFn{};
        return reinterpret_cast<DwmGetWindowAttributeFn>(
            reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")));
    }();
    return fn;
}

Rect rectOf(const RECT& r) {
    return Rect{{static_cast<int>(r.left), static_cast<int>(r.top)},
                {static_cast<int>(r.right), static_cast<int>(r.bottom)}}
        .canonical();
}

// The desktop's own background windows cover every monitor; a click on the
// wallpaper is no window.
bool isDesktopBackground(HWND hwnd) {
    wchar_t cls[32] = {};
    if (!GetClassNameW(hwnd, cls, 32)) return false;
    return std::wcscmp(cls, L"Progman") == 0 || std::wcscmp(cls, L"WorkerW") == 0;
}

struct enumState {
    std::vector<stackedWindow> out;
    DWORD ownPid;
    DwmGetWindowAttributeFn dwm;
};

BOOL CALLBACK addWindow(HWND hwnd, LPARAM param) {
    auto& state = *reinterpret_cast<enumState*>(param);
    RECT wr{};
    if (!GetWindowRect(hwnd, &wr)) return TRUE;
    stackedWindow s;
    s.area = rectOf(wr);
    s.visible = IsWindowVisible(hwnd) && !IsIconic(hwnd);
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    s.tool = (ex & WS_EX_TOOLWINDOW) != 0 || isDesktopBackground(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    s.own = pid == state.ownPid;
    if (state.dwm && s.visible) {
        DWORD cloaked = 0;
        if (SUCCEEDED(state.dwm(hwnd, kCloaked, &cloaked, sizeof cloaked))) s.cloaked = cloaked != 0;
        // The frame without the invisible resize borders and the shadow
        // that GetWindowRect includes.
        RECT frame{};
        if (SUCCEEDED(state.dwm(hwnd, kExtendedFrameBounds, &frame, sizeof frame))) {
            const Rect f = rectOf(frame);
            if (f.intersect(s.area) == f) {
                s.shadow = {f.min.x - s.area.min.x, s.area.max.x - f.max.x, f.min.y - s.area.min.y,
                            s.area.max.y - f.max.y};
            }
        }
    }
    state.out.push_back(s);
    return TRUE;
}

}  // namespace

std::vector<stackedWindow> topLevelWindows() {
    // EnumWindows goes from the top of the z-order down; the process is
    // per-monitor DPI aware, so every rectangle is in physical pixels.
    enumState state{{}, GetCurrentProcessId(), dwmGetWindowAttribute()};
    EnumWindows(addWindow, reinterpret_cast<LPARAM>(&state));
    return std::move(state.out);
}

}  // namespace mivra::platform::win32
