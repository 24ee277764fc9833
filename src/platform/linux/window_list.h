// The top-level windows on the display, read through an XCB connection of
// its own so that all the questions about all the windows go out at once and
// their answers come back together: asked one by one through Xlib, 50
// windows took several round trips each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/window_pick.h"

struct xcb_connection_t;

namespace mivra::platform::linux_backend {

class WindowList {
public:
    // Connects to the named display ("" for $DISPLAY) on first use.
    explicit WindowList(std::string displayName);
    ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;

    // Top first, in virtual-screen coordinates (`origin` is the virtual
    // screen's (0, 0) in root coordinates). The window manager's stacking
    // list with its frame extents; without a window manager, the root's
    // children. Empty when the display cannot be reached.
    std::vector<stackedWindow> read(Point origin);

private:
    bool connect();

    std::string displayName_;
    xcb_connection_t* conn_ = nullptr;
    struct atoms;
    std::unique_ptr<atoms> atoms_;
};

}  // namespace mivra::platform::linux_backend
