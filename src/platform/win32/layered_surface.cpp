/*
 * Keeps a layered popup window together with a 32-bit DIB section of the same size, selected into
 * a memory DC, from which the window is composed. create registers the window class, makes the
 * window, and then builds the DIB, the DC and the selection, returning null if any of these fails.
 * blit turns RGBA pixels into the DIB's BGRA order and recomposes only the changed rectangle.
 */
#include "platform/win32/layered_surface.h"

#include <cstring>
#include <mutex>

namespace mivra::platform::win32 {

namespace {

// Window classes are registered for the whole process, once.
std::mutex classMu;

// If a class already exists under the name, it is kept with its own procedure and cursor. The lock
// stops two threads from both trying to register it.
bool registerOnce(const wchar_t* className, WNDPROC proc, HCURSOR cursor) {
    std::lock_guard lock(classMu);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, className, &existing)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = cursor;
    wc.lpszClassName = className;
    return RegisterClassExW(&wc) != 0;
}

// R, G, B, A read as a little-endian word, with R and B swapped.
inline uint32_t swapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// Copies only the rows and columns of r. The source and the DIB share one stride of width times 4,
// so the DIB must be exactly the image's size, which blit checks.
void copyToDib(const RgbaImage& image, const Rect& r, uint8_t* bits) {
    const size_t stride = static_cast<size_t>(image.width) * 4;
    for (int y = r.min.y; y < r.max.y; ++y) {
        const uint8_t* s = image.at(r.min.x, y);
        uint8_t* d = bits + y * stride + static_cast<size_t>(r.min.x) * 4;
        for (int x = 0; x < r.width(); ++x) {
            uint32_t v;
            std::memcpy(&v, s + x * 4, 4);
            v = swapRedBlue(v);
            std::memcpy(d + x * 4, &v, 4);
        }
    }
}

}  // namespace

// Takes the low and high words as signed 16-bit values, so points left of or above the primary
// monitor come out negative: 0xFFFF gives -1.
Point lParamPoint(LPARAM lParam) {
    return {static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}

std::unique_ptr<LayeredSurface> LayeredSurface::create(const wchar_t* className, WNDPROC proc, HCURSOR cursor,
                                                       DWORD exStyle, const Rect& bounds, LPVOID param) {
    // Empty bounds are refused before any class or window is made.
    if (bounds.empty() || !registerOnce(className, proc, cursor)) return nullptr;
    std::unique_ptr<LayeredSurface> s(new LayeredSurface());
    s->bounds_ = bounds;
    s->window_.reset(CreateWindowExW(exStyle, className, L"", WS_POPUP, bounds.min.x, bounds.min.y, bounds.width(),
                                     bounds.height(), nullptr, nullptr, GetModuleHandleW(nullptr), param));
    if (!s->window_) return nullptr;
    ScreenDC screen;
    s->dib_ = std::make_unique<DibSection>(screen.get(), bounds.width(), bounds.height());
    if (!s->dib_->ok()) return nullptr;  // the window goes with the surface
    s->memDC_ = std::make_unique<MemoryDC>(screen.get());
    if (!s->memDC_->get()) return nullptr;
    s->selection_ = std::make_unique<Selection>(s->memDC_->get(), s->dib_->get());
    return s;
}

void LayeredSurface::blit(const RgbaImage& image, const Rect& dirty) {
    // An image whose size differs from the window's is dropped without any error.
    if (image.width != bounds_.width() || image.height != bounds_.height() || !image.valid()) return;
    const Rect r = dirty.canonical().intersect(Rect{{0, 0}, {image.width, image.height}});
    if (r.empty()) return;
    copyToDib(image, r, dib_->bits());
    GdiFlush();
    POINT dst{bounds_.min.x, bounds_.min.y};
    SIZE size{bounds_.width(), bounds_.height()};
    POINT src{0, 0};
    // Constant alpha 255 with AC_SRC_ALPHA means per-pixel alpha alone decides, and the call takes
    // the colours as premultiplied by it.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    RECT changed{r.min.x, r.min.y, r.max.x, r.max.y};
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof info;
    info.pptDst = &dst;
    info.psize = &size;
    info.hdcSrc = memDC_->get();
    info.pptSrc = &src;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    // Only the changed rectangle is composed again (dirty rectangles of
    // UpdateLayeredWindowIndirect); the rest of the picture stays as it was.
    info.prcDirty = &changed;
    UpdateLayeredWindowIndirect(hwnd(), &info);
}

}  // namespace mivra::platform::win32
