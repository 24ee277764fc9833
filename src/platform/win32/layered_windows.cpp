/*
 * Provides the Windows LayeredWindows object, whose three factory methods pass their arguments
 * straight to newLayeredCanvas, newOverlayWindow and newControlBarWindow and return those results
 * unchanged.
 */
#include "platform/win32/layered_windows.h"

namespace mivra::platform::win32 {

namespace {

class Win32LayeredWindows : public LayeredWindows {
public:
    Result<std::unique_ptr<LayeredCanvas>> NewLayeredCanvas(const Rect& bounds) override {
        return newLayeredCanvas(bounds);
    }
    Result<std::unique_ptr<OverlayWindow>> NewOverlayWindow(const Rect& bounds) override {
        return newOverlayWindow(bounds);
    }
    Result<std::unique_ptr<ControlBarWindow>> NewControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                                  ControlBarHandler handler) override {
        // The handler is moved on, not copied.
        return newControlBarWindow(bounds, handArea, std::move(handler));
    }
};

}  // namespace

// Each call makes a new factory object, which holds no state of its own.
std::unique_ptr<LayeredWindows> newLayeredWindows() { return std::make_unique<Win32LayeredWindows>(); }

}  // namespace mivra::platform::win32
