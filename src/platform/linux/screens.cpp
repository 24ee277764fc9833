/*
 * Serves the platform's screen queries from one X connection. Each call takes the lock, opens the
 * display if it is not yet open, and calls queryScreenLayout so results are in virtual-screen
 * coordinates, where the primary monitor's top-left is (0, 0). Captures go the other way, turning
 * a virtual rectangle into root coordinates, and reuse pixel buffers through a slot that a release
 * callback empties under the same lock.
 */
#include <mutex>

#include "core/grab_input.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/memory_reuse.h"
#include "platform/linux/screen_capture.h"
#include "platform/linux/window_list.h"
#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

namespace {

// Answers from a connection of its own, opened on first use and kept; the
// lock lets any thread ask, one at a time.
class X11Screens : public Screens {
public:
    explicit X11Screens(std::string displayName) : displayName_(std::move(displayName)) {}

    Rect VirtualScreenBounds() override {
        std::lock_guard lock(mu_);
        Display* d = display();
        return d ? queryScreenLayout(d).virtualScreen : Rect{};
    }

    std::vector<Rect> DisplayBounds() override {
        std::lock_guard lock(mu_);
        Display* d = display();
        // Without a display the list still holds one empty rectangle, so it is never empty.
        return d ? queryScreenLayout(d).displays : std::vector<Rect>{Rect{}};
    }

    int MaxRefreshRate() override {
        std::lock_guard lock(mu_);
        Display* d = display();
        return d ? queryRefreshRate(d) : 60;
    }

    std::vector<stackedWindow> TopLevelWindows() override {
        // Only the origin is read under the lock; the window list is read after it is released, so
        // that work does not hold up other queries.
        Point origin;
        {
            std::lock_guard lock(mu_);
            Display* d = display();
            if (!d) return {};
            origin = queryScreenLayout(d).origin;
        }
        return windows_.read(origin);
    }

    Result<RgbaImage> CaptureRegion(const Rect& r) override {
        if (r.empty()) return Error{"empty region"};
        std::lock_guard lock(mu_);
        Display* d = display();
        if (!d) return Error{"cannot open display"};
        return captureRoot(d, queryScreenLayout(d).toRoot(r), &captureBuffers_);
    }

    std::vector<std::string> FFmpegScreenInput(const Rect& region, int w, int h, int64_t fps) override {
        std::lock_guard lock(mu_);
        Display* d = display();
        if (!d) return {};
        return x11grabInput(XDisplayString(d), queryScreenLayout(d).origin, region, w, h, fps);
    }

private:
    // If opening fails, display_ stays empty and the next call tries again; every caller holds
    // mu_.
    Display* display() {
        if (!display_) display_ = openDisplay(displayName_);
        return display_.get();
    }

    std::string displayName_;
    std::mutex mu_;
    // Built from displayName_, which must stay declared above it so it is constructed first.
    WindowList windows_{displayName_};  // UI thread only
    DisplayHandle display_;
    PixelBufferSlot captureBuffers_;  // after display_: emptied before it closes
    QuietPeriodRelease release_{[this] {
        std::lock_guard lock(mu_);
        captureBuffers_.clear();
    }};
};

}  // namespace

std::unique_ptr<Screens> newX11Screens(const std::string& displayName) {
    return std::make_unique<X11Screens>(displayName);
}

}  // namespace mivra::platform::linux_backend
