/*
 * Integer arithmetic for a window's size and position, with no engine calls.
 */
#include "web/web_window_fit.h"

#include <algorithm>

namespace mivra {

// Multiplies before dividing: 800 at 144 dpi gives 1200, and at dpi 0 gives 800.
int scaleDPI(int v, int dpi) { return v * (dpi < 1 ? 96 : dpi) / 96; }

Rect placeInWorkArea(int width, int height, const Rect& workArea, std::optional<Point> current) {
    int cx = std::min(width, workArea.width());
    int cy = std::min(height, workArea.height());
    int x = workArea.min.x + (workArea.width() - cx) / 2;
    int y = workArea.min.y + (workArea.height() - cy) / 2;
    if (current) {
        // Clamps the corner to [min, max − size]: in a 0–1920 work area with width 800, x 1500
        // becomes 1120.
        x = std::max(workArea.min.x, std::min(current->x, workArea.max.x - cx));
        y = std::max(workArea.min.y, std::min(current->y, workArea.max.y - cy));
    }
    return rectXYWH(x, y, cx, cy);
}

}  // namespace mivra
