// FFmpeg's screen-grab input for a region of the virtual screen: the
// arguments from "-f" to "-i" <input>, one list per grabbing device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace mivra {

// Windows' gdigrab of the desktop, whose coordinates are the virtual
// screen's own: w x h pixels from the region's top-left corner.
std::vector<std::string> gdigrabInput(const Rect& region, int w, int h, int64_t fps);

// X11's x11grab of the named display. rootOrigin is the virtual screen's
// (0, 0) in root-window coordinates, where x11grab counts its offsets.
std::vector<std::string> x11grabInput(const std::string& displayName, Point rootOrigin, const Rect& region, int w,
                                      int h, int64_t fps);

}  // namespace mivra
