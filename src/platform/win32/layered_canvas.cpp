/*
 * Shows an image on screen in a layered window that stays topmost, is never activated and lets
 * every mouse event through. newLayeredCanvas creates the surface at the given bounds and shows it
 * without taking focus. The canvas hands each image to the surface as one rectangle covering the
 * whole image, until Destroy drops the surface and its window with it.
 */
#include "platform/win32/layered_surface.h"
#include "platform/win32/layered_windows.h"

namespace mivra::platform::win32 {

namespace {

// WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW |
// WS_EX_NOACTIVATE: topmost, never activated, no taskbar button, and every
// mouse event passes through to what lies below.
constexpr DWORD kCanvasExStyle = 0x080800A8;

// The window only displays pixels, so every message gets the default handling.
LRESULT CALLBACK layeredWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class Win32Canvas : public LayeredCanvas {
public:
    explicit Win32Canvas(std::unique_ptr<LayeredSurface> surface) : surface_(std::move(surface)) {}

    void Blit(const RgbaImage& image) override {
        if (surface_) surface_->blit(image, Rect{{0, 0}, {image.width, image.height}});
    }

    // After this, Blit does nothing, because surface_ is null.
    void Destroy() override { surface_.reset(); }

private:
    std::unique_ptr<LayeredSurface> surface_;
};

}  // namespace

Result<std::unique_ptr<LayeredCanvas>> newLayeredCanvas(const Rect& bounds) {
    auto surface = LayeredSurface::create(kLayeredClass, layeredWndProc, nullptr, kCanvasExStyle, bounds, nullptr);
    if (!surface) return Error{"cannot create layered window"};
    ShowWindow(surface->hwnd(), SW_SHOWNOACTIVATE);
    return std::unique_ptr<LayeredCanvas>(new Win32Canvas(std::move(surface)));
}

}  // namespace mivra::platform::win32
