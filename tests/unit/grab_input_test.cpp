/*
 * Checks the ffmpeg input arguments built for screen capture with gdigrab (Windows) and x11grab
 * (X11). Each builder returns the whole argument list, ending with -i, for a given region, output
 * size and frame rate. The tests compare that list element by element, in order.
 */
#include "core/grab_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAreArray;

// gdigrab takes the region's top-left corner as -offset_x and -offset_y, and these go negative for
// a monitor left of or above the primary. -video_size comes from w and h, not from the region: the
// first case's second corner does not give 640x360, yet 640x360 is expected.
TEST(GrabInput, GdigrabTakesTheDesktopAtTheRegionsCorner) {
    struct Case {
        const char* name;
        Rect region;
        int w, h;
        int64_t fps;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"primary monitor",
         {{100, 200}, {741, 561}},
         640,
         360,
         30,
         {"-f", "gdigrab", "-framerate", "30", "-offset_x", "100", "-offset_y", "200", "-video_size", "640x360",
          "-draw_mouse", "1", "-thread_queue_size", "1024", "-i", "desktop"}},
        {"monitor left of and above the primary",
         rectXYWH(-1920, -300, 800, 600),
         800,
         600,
         60,
         {"-f", "gdigrab", "-framerate", "60", "-offset_x", "-1920", "-offset_y", "-300", "-video_size", "800x600",
          "-draw_mouse", "1", "-thread_queue_size", "1024", "-i", "desktop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(gdigrabInput(c.region, c.w, c.h, c.fps), ElementsAreArray(c.want));
    }
}

// x11grab has no offset flags; the offset goes into the -i argument as display+x,y, where x,y is
// the region corner plus rootOrigin. For example, -1920 + 1920 gives 0, and 7 + 1080 gives 1087.
// The frame rate and size flags keep the same order as gdigrab's.
TEST(GrabInput, X11grabCountsFromTheRootWindowsCorner) {
    struct Case {
        const char* name;
        std::string display;
        Point rootOrigin;
        Rect region;
        std::string input;
    };
    const Case cases[] = {
        {"primary at the root's corner", ":0", {0, 0}, rectXYWH(100, 200, 640, 360), ":0+100,200"},
        {"primary right of another monitor", ":1.0", {1920, 0}, rectXYWH(-1920, 10, 640, 360), ":1.0+0,10"},
        {"primary below another monitor", "host:12", {0, 1080}, rectXYWH(5, 7, 640, 360), "host:12+5,1087"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> want{
            "-f",          "x11grab", "-framerate",         "25",   "-video_size", "640x360",
            "-draw_mouse", "1",       "-thread_queue_size", "1024", "-i",          c.input};
        EXPECT_THAT(x11grabInput(c.display, c.rootOrigin, c.region, 640, 360, 25), ElementsAreArray(want));
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
