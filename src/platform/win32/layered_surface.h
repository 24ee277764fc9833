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
    ~LayeredSurface();
    LayeredSurface(const LayeredSurface&) = delete;
    LayeredSurface& operator=(const LayeredSurface&) = delete;

    HWND hwnd() const { return hwnd_; }
    const Rect& bounds() const { return bounds_; }

    // Copies the part `dirty` of `image` (the window's size, premultiplied
    // RGBA) into the DIB as B, G, R, A and updates that part of the window;
    // a failed update leaves the previous picture.
    void blit(const RgbaImage& image, const Rect& dirty);

private:
    LayeredSurface() = default;

    HWND hwnd_ = nullptr;
    Rect bounds_;
    std::unique_ptr<MemoryDC> memDC_;
    std::unique_ptr<DibSection> dib_;
    HGDIOBJ previous_ = nullptr;
};

// The signed 16-bit halves of a mouse message's lParam.
Point lParamPoint(LPARAM lParam);

}  // namespace mivra::platform::win32
