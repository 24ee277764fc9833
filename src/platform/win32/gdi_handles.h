// Owners of the GDI objects that the screen grab, the icons and the layered
// windows take, so that every way out of a function gives them back in reverse
// order of acquisition.
#pragma once

#include "core/unique_resource.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

struct ReleaseScreenDC {
    void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct DeleteMemoryDC {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct DeleteGdiObject {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
// Selects the DC's previous object back.
struct SelectBack {
    HDC dc = nullptr;
    void operator()(HGDIOBJ previous) const { SelectObject(dc, previous); }
};
struct DestroyWindowHandle {
    void operator()(HWND hwnd) const { DestroyWindow(hwnd); }
};

// The DC of the whole screen (GetDC with no window).
class ScreenDC : public UniqueResource<HDC, ReleaseScreenDC> {
public:
    ScreenDC() : UniqueResource(GetDC(nullptr)) {}
};

class MemoryDC : public UniqueResource<HDC, DeleteMemoryDC> {
public:
    explicit MemoryDC(HDC compatibleWith) : UniqueResource(CreateCompatibleDC(compatibleWith)) {}
};

using GdiBitmap = UniqueResource<HBITMAP, DeleteGdiObject>;
using WindowHandle = UniqueResource<HWND, DestroyWindowHandle>;

// A 32-bit top-down DIB section of w × h and its pixel memory.
class DibSection {
public:
    DibSection(HDC dc, int w, int h);
    HBITMAP get() const { return bitmap_.get(); }
    uint8_t* bits() const { return bits_; }
    bool ok() const { return bitmap_ && bits_; }
    void reset() {
        bitmap_.reset();
        bits_ = nullptr;
    }

private:
    GdiBitmap bitmap_;
    uint8_t* bits_ = nullptr;
};

// Selects an object into a DC and selects the previous one back at the end.
class Selection : public UniqueResource<HGDIOBJ, SelectBack> {
public:
    Selection(HDC dc, HGDIOBJ object) : UniqueResource(SelectObject(dc, object), SelectBack{dc}) {}
};

inline DibSection::DibSection(HDC dc, int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bits_ = static_cast<uint8_t*>(bits);
}

}  // namespace mivra::platform::win32
