/*
 * Places the root window and monitors around the primary monitor's top-left, and works out a video
 * mode's rate from its timings.
 */
#include "platform/linux/screen_layout.h"

#include <cmath>

namespace mivra::platform::linux_backend {

ScreenLayout screenLayout(int rootWidth, int rootHeight, const std::vector<MonitorArea>& monitors) {
    ScreenLayout layout;
    const MonitorArea* primary = monitors.empty() ? nullptr : &monitors.front();
    for (const MonitorArea& m : monitors) {
        if (m.primary) {
            primary = &m;
            break;
        }
    }
    // With the primary at root (1920, 0) and another monitor at (0, 0), the shift is (-1920, 0),
    // so that monitor starts at x = -1920.
    if (primary) layout.origin = primary->root.canonical().min;
    const Point shift{-layout.origin.x, -layout.origin.y};
    layout.virtualScreen = Rect{{0, 0}, {rootWidth, rootHeight}}.canonical().translated(shift);
    for (const MonitorArea& m : monitors) layout.displays.push_back(m.root.canonical().translated(shift));
    if (layout.displays.empty()) layout.displays.push_back(layout.virtualScreen);
    return layout;
}

int refreshRateOf(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan, bool interlace) {
    double lines = vTotal;
    if (doubleScan) lines *= 2;
    if (interlace) lines /= 2;
    const double pixels = static_cast<double>(hTotal) * lines;
    if (dotClock == 0 || pixels <= 0) return 60;
    // For example 148500000 / (2200 * 1125) = 60; interlace halves the lines and so doubles the
    // rate.
    const long rate = std::lround(static_cast<double>(dotClock) / pixels);
    return rate > 1 ? static_cast<int>(rate) : 60;
}

}  // namespace mivra::platform::linux_backend
