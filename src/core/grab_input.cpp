/*
 * Builds FFmpeg's input arguments for grabbing a screen region, with gdigrab on Windows and
 * x11grab on X11. Both use the given frame rate and size, draw the pointer and use a 1024 thread
 * queue. The region supplies only its top-left corner; the size comes from w and h.
 */
#include "core/grab_input.h"

namespace mivra {

namespace {

// 1920, 1080 gives "1920x1080".
std::string videoSize(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::vector<std::string> gdigrabInput(const Rect& region, int w, int h, int64_t fps) {
    return {"-f",
            "gdigrab",
            "-framerate",
            std::to_string(fps),
            "-offset_x",
            std::to_string(region.min.x),
            "-offset_y",
            std::to_string(region.min.y),
            "-video_size",
            videoSize(w, h),
            "-draw_mouse",
            "1",
            "-thread_queue_size",
            "1024",
            "-i",
            "desktop"};
}

std::vector<std::string> x11grabInput(const std::string& displayName, Point rootOrigin, const Rect& region, int w,
                                      int h, int64_t fps) {
    // Moves the corner into root-window coordinates: region corner (100, 50) with rootOrigin
    // (1920, 0) gives (2020, 50).
    const Point root{region.min.x + rootOrigin.x, region.min.y + rootOrigin.y};
    // x11grab takes its offset inside the input name as display+x,y, for example ":0.0+2020,50",
    // so no -offset options are passed.
    return {"-f",
            "x11grab",
            "-framerate",
            std::to_string(fps),
            "-video_size",
            videoSize(w, h),
            "-draw_mouse",
            "1",
            "-thread_queue_size",
            "1024",
            "-i",
            displayName + "+" + std::to_string(root.x) + "," + std::to_string(root.y)};
}

}  // namespace mivra
