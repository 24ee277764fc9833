/*
 * Opens plain Xlib connections and answers questions about the screen on them: whether a
 * compositor holds the screen's selection, the monitor layout from RandR 1.5, and the refresh rate
 * of the primary output's mode. ErrorTrap objects form a per-thread stack linked through outer_.
 * While one is installed, an X error on a trapped display is recorded by the innermost trap for
 * that display, and errors on any other display go to the handler that was installed before the
 * first trap.
 */
#include "platform/linux/x11_display.h"

#include <atomic>
#include <string>
#include <vector>

namespace mivra::platform::linux_backend {

namespace {

// Xlib's error handler is one per process and takes no user data: the traps
// are found through the thread that set them.
thread_local ErrorTrap* innermostTrap = nullptr;
// Atomic because the handler can run on any thread, while each thread's outermost trap writes the
// value.
std::atomic<int (*)(Display*, XErrorEvent*)> handlerBeforeTraps{nullptr};

// Accepts null, so a RandR call that returned nothing can be held in these handles.
template <class T, auto Free>
struct XFreer {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
using ScreenResources = std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;
using Monitors = std::unique_ptr<XRRMonitorInfo, XFreer<XRRMonitorInfo, XRRFreeMonitors>>;

// Example: a server at 1.4 fails wantMinor 5 but passes 3, and any 2.x passes.
bool hasRandr(Display* display, int wantMinor) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event, &error)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= wantMinor);
}

std::vector<MonitorArea> queryMonitors(Display* display, Window root) {
    std::vector<MonitorArea> areas;
    if (!hasRandr(display, 5)) return areas;
    int count = 0;
    // True asks for active monitors only; an empty list leaves the layout to screenLayout with no
    // monitors.
    Monitors monitors(XRRGetMonitors(display, root, True, &count));
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        areas.push_back({rectXYWH(m.x, m.y, m.width, m.height), m.primary != 0});
    }
    return areas;
}

}  // namespace

DisplayHandle openDisplay(const std::string& name) {
    return DisplayHandle(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermostTrap) {
    // The XSync in the destructor likewise makes errors of requests sent under the trap arrive
    // before the handler is restored.
    XSync(display_, False);  // earlier requests' errors are not ours to collect
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
    // Only the outermost trap of the thread records the handler that was in place before any trap;
    // inner traps leave it unchanged.
    if (!outer_) handlerBeforeTraps = previous_;
    innermostTrap = this;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    innermostTrap = outer_;
    XSetErrorHandler(previous_);
}

// Only the first error code since the last check is kept; it is cleared so that one trap can check
// several steps in turn.
bool ErrorTrap::syncOk() {
    XSync(display_, False);
    const bool ok = errorCode_ == 0;
    errorCode_ = 0;
    return ok;
}

int ErrorTrap::handle(Display* display, XErrorEvent* error) {
    for (ErrorTrap* t = innermostTrap; t; t = t->outer_) {
        if (t->display_ == display) {
            // A later error does not overwrite the first one. Returning 0 stops Xlib's default
            // handler from ending the process.
            if (t->errorCode_ == 0) t->errorCode_ = error->error_code;
            return 0;
        }
    }
    auto previous = handlerBeforeTraps.load();
    return previous ? previous(display, error) : 0;
}

bool compositorRunning(Display* display) {
    // A compositing manager owns the selection _NET_WM_CM_S followed by the screen number.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

ScreenLayout queryScreenLayout(Display* display) {
    Window root = DefaultRootWindow(display);
    Window ignoredRoot = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // The root's size from the server, not Xlib's copy, which lags behind
    // resolution changes on a connection that does not process RandR events.
    if (!XGetGeometry(display, root, &ignoredRoot, &x, &y, &width, &height, &border, &depth)) {
        // Falls back to Xlib's cached size when the server query fails.
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    }
    return screenLayout(static_cast<int>(width), static_cast<int>(height), queryMonitors(display, root));
}

int queryRefreshRate(Display* display) {
    // Each missing step in the output, CRTC and mode chain falls back to 60.
    if (!hasRandr(display, 3)) return 60;
    Window root = DefaultRootWindow(display);
    ScreenResources res(XRRGetScreenResourcesCurrent(display, root));
    if (!res) return 60;
    RROutput output = XRRGetOutputPrimary(display, root);
    // With no primary output set, the first listed output is used.
    if (output == None && res->noutput > 0) output = res->outputs[0];
    if (output == None) return 60;
    OutputInfo info(XRRGetOutputInfo(display, res.get(), output));
    if (!info || info->crtc == None) return 60;
    CrtcInfo crtc(XRRGetCrtcInfo(display, res.get(), info->crtc));
    if (!crtc || crtc->mode == None) return 60;
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& mode = res->modes[i];
        if (mode.id != crtc->mode) continue;
        return refreshRateOf(mode.dotClock, mode.hTotal, mode.vTotal, (mode.modeFlags & RR_DoubleScan) != 0,
                             (mode.modeFlags & RR_Interlace) != 0);
    }
    return 60;
}

}  // namespace mivra::platform::linux_backend
