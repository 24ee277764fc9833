// What reading the window list adds to the hotkey's way to the overlay: 50
// top-level windows on a virtual display of its own, read as the screenshot
// command reads them, without a window manager (the root's children) and
// with one (its stacking list and frame extents, set here as a manager
// would). Reports the median and the 95th percentile in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "linux/private_display.h"
#include "platform/linux/linux_backend.h"

using namespace mivra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWindows = 50;
constexpr int kRuns = 200;

void report(const char* what, std::vector<double> ms, size_t found) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %.3f ms, p95 %.3f ms (%zu windows read)\n", what, ms[ms.size() / 2],
                ms[ms.size() * 95 / 100], found);
}

std::vector<double> timeReads(platform::Screens& screens, size_t& found) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        found = screens.TopLevelWindows().size();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

}  // namespace

int main() {
    testing::PrivateDisplay display("1920x1080x24");
    Display* d = display.x();
    std::vector<Window> windows;
    for (int i = 0; i < kWindows; ++i) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 * i, 10 * i, 400, 300, 0, 0, 0x336699);
        XStoreName(d, w, "bench");
        XMapWindow(d, w);
        windows.push_back(w);
    }
    XSync(d, False);
    auto screens = platform::linux_backend::newX11Screens(display.name());
    size_t found = 0;
    (void)screens->TopLevelWindows();  // the connection and atoms, once
    std::vector<double> ms = timeReads(*screens, found);
    report("no window manager (root's children)", ms, found);

    const Atom cardinal = XA_CARDINAL;
    const long extents[4] = {2, 2, 28, 2};
    for (Window w : windows) {
        XChangeProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), cardinal, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(extents), 4);
    }
    std::vector<long> ids(windows.begin(), windows.end());
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()), kWindows);
    XSync(d, False);
    ms = timeReads(*screens, found);
    report("stacking list with frame extents", ms, found);
    return 0;
}
