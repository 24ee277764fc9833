#include "platform/linux/layered_canvas.h"

#include <vector>

#include "platform/linux/bgra_pixels.h"
#include "platform/linux/x11_headers.h"

namespace mivra::platform::linux_backend {

namespace {

bool hasInputShapes(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XShapeQueryExtension(display, &event, &error) && XShapeQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 1));
}

// The recording frame. It takes no input at all (an empty input shape), and
// its window is cut to the pixels that have any alpha: without a compositing
// manager the server would show the transparent inside of the frame as
// black, over the very area being recorded.
class X11Canvas : public LayeredCanvas {
public:
    explicit X11Canvas(std::unique_ptr<ArgbWindow> window) : window_(std::move(window)) {
        XShapeCombineRectangles(display(), window_->window(), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XFlush(display());
        window_->events().watch(window_->window(), [this](XEvent& e) { onEvent(e); });
    }
    ~X11Canvas() override { Destroy(); }

    void Blit(const RgbaImage& image) override {
        if (!window_ || image.width != window_->width() || image.height != window_->height()) return;
        setVisibleArea(image);
        window_->upload(image, Rect{{0, 0}, {image.width, image.height}}, nullptr);
        window_->show();
    }

    void Destroy() override { window_.reset(); }

private:
    Display* display() const { return window_->display(); }

    void setVisibleArea(const RgbaImage& image) {
        std::vector<XRectangle> rects;
        for (const Rect& r : visibleArea(image)) {
            rects.push_back({static_cast<short>(r.min.x), static_cast<short>(r.min.y),
                             static_cast<unsigned short>(r.width()), static_cast<unsigned short>(r.height())});
        }
        XShapeCombineRectangles(display(), window_->window(), ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }

    // Stays above windows raised after it; without a window manager's layers
    // re-raising is what keeps it on top.
    void onEvent(XEvent& e) {
        if (e.type == VisibilityNotify && e.xvisibility.state != VisibilityUnobscured) window_->raise();
    }

    std::unique_ptr<ArgbWindow> window_;
};

}  // namespace

Result<std::unique_ptr<LayeredCanvas>> newX11Canvas(std::shared_ptr<X11Session> session, const Rect& rootArea) {
    if (!hasInputShapes(session->display.get())) return Error{"no input shapes"};
    auto window = ArgbWindow::create(std::move(session), rootArea, "MivraLayeredWnd", VisibilityChangeMask);
    if (!window) return window.error();
    return std::unique_ptr<LayeredCanvas>(new X11Canvas(std::move(window).value()));
}

}  // namespace mivra::platform::linux_backend
