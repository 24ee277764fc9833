// What the click-through canvas and the selection overlay share: a
// per-pixel-alpha layered window at a place on the virtual screen, with a
// 32-bit top-down DIB selected into a memory DC from which the window's
// picture is updated.
#pragma once

#include <memory>

#include "platform/win32/gdi_handles.h"

namespace mivra::platform::win32 {

class LayeredSurface {
public:
    // Registers `className` once per process with `proc` and `cursor`, then
    // creates the window at bounds; null when the window or its DIB cannot
    // be made, with nothing left behind.
    static std::unique_ptr<LayeredSurface> create(const wchar_t* className, WNDPROC proc, HCURSOR cursor, DWORD exStyle,
                                                  const Rect& bounds, LPVOID param);
    LayeredSurface(const LayeredSurface&) = delete;
    LayeredSurface& operator=(const LayeredSurface&) = delete;

    HWND hwnd() const { return window_.get(); }
    const Rect& bounds() const { return bounds_; }

    // Copies the part `dirty` of `image` (the window's size, premultiplied
    // RGBA) into the DIB as B, G, R, A and updates that part of the window;
    // a failed update leaves the previous picture.
    void blit(const RgbaImage& image, const Rect& dirty);

private:
    LayeredSurface() = default;

    // Released in reverse order: the DIB is selected out of the memory DC
    // before either goes, and the window goes last.
    WindowHandle window_;
    Rect bounds_;
    std::unique_ptr<DibSection> dib_;
    std::unique_ptr<MemoryDC> memDC_;
    std::unique_ptr<Selection> selection_;
};

// The signed 16-bit halves of a mouse message's lParam.
Point lParamPoint(LPARAM lParam);

// The object a window works for, kept in the window's own user data from
// WM_NCCREATE (the creation parameter) to WM_NCDESTROY, so that several such
// windows, on any threads, each reach their own object. Null before, after,
// and once the object has let go of the window with releaseWindowOwner.
template <class T>
T* windowOwner(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return owner;
}

// The object is going away: the messages of the window's own destruction
// then go to DefWindowProc.
inline void releaseWindowOwner(HWND hwnd) {
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

}  // namespace mivra::platform::win32
