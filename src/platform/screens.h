// The monitors and grabbing the screen. Every rectangle is in virtual-screen
// coordinates: physical pixels, origin at the primary monitor's top-left,
// negative to its left and above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/image.h"
#include "core/result.h"
#include "core/window_pick.h"

namespace mivra::platform {

class Screens {
public:
    virtual ~Screens() = default;

    // All monitors together. Any thread.
    virtual Rect VirtualScreenBounds() = 0;
    // One rectangle per monitor in the system's order; never empty. Any thread.
    virtual std::vector<Rect> DisplayBounds() = 0;
    // The refresh rate of the current display mode, or 60.
    virtual int MaxRefreshRate() = 0;
    // The top-level windows on screen now, topmost first, as the system
    // describes them (window_pick.h makes outlines of them). Empty when they
    // cannot be read. UI thread.
    virtual std::vector<stackedWindow> TopLevelWindows() = 0;
    // An opaque copy of the screen inside r (UI thread). Errors: "empty region"
    // and the platform's own failures.
    virtual Result<RgbaImage> CaptureRegion(const Rect& r) = 0;
    // FFmpeg's input arguments ("-f" ... "-i" <input>) that grab w x h pixels
    // from the top-left corner of region at fps frames per second. Empty when
    // the screen cannot be grabbed. Any thread.
    virtual std::vector<std::string> FFmpegScreenInput(const Rect& region, int w, int h, int64_t fps) = 0;
};

}  // namespace mivra::platform
