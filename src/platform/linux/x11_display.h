// Plain Xlib connections of the Linux backend and what its screen and window
// files share about them. Only files of this folder include it.
#pragma once

#include <memory>
#include <string>

#include "core/geometry.h"
#include "core/result.h"
#include "platform/linux/screen_layout.h"
#include "platform/linux/x11_headers.h"

namespace mivra::platform::linux_backend {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own, so that the screen and window code neither shares
// GDK's request stream nor depends on GTK being initialised. An empty name
// means $DISPLAY.
DisplayHandle openDisplay(const std::string& name);

// Collects the X errors of one connection while it lives, so that a request
// expected to fail on some servers (attaching shared memory to a remote one)
// cannot end the process through Xlib's default handler. Errors of other
// connections go to the handler that was installed before. UI thread only.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; true when none
    // of it failed.
    bool syncOk();

private:
    Display* display_;
    ErrorTrap* outer_;
    int (*previous_)(Display*, XErrorEvent*);
    int errorCode_ = 0;

    static int handle(Display* display, XErrorEvent* error);
};

// A compositing manager blends ARGB windows with what lies below; without one
// the server shows their colour channels as they are.
bool compositorRunning(Display* display);

// The monitors as the server reports them now (XRandR 1.5 monitors), laid
// out in virtual-screen coordinates.
ScreenLayout queryScreenLayout(Display* display);

// The refresh rate of the primary output's current mode, or 60.
int queryRefreshRate(Display* display);

}  // namespace mivra::platform::linux_backend
