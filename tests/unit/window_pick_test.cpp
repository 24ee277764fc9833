/*
 * Checks windowOutlines, which turns a top-first list of stacked windows into outlines clipped to
 * the screens, and windowAt, which picks the outline under a point. Outline cases cover frames,
 * self-drawn shadows, skipped windows and clipping across one or two monitors. Each result list is
 * printed with str, so a mismatch shows every rectangle at once.
 */
#include "core/window_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

// Text form (min)-(max) of a Rect, used both to compare lists and to print them.
std::string str(const Rect& r) {
    return "(" + std::to_string(r.min.x) + "," + std::to_string(r.min.y) + ")-(" + std::to_string(r.max.x) + "," +
           std::to_string(r.max.y) + ")";
}

// A window with only its rectangle set; the other fields keep their defaults, which the skip cases
// imply are visible, not cloaked, not own and not a tool window.
stackedWindow plain(int x, int y, int w, int h) { return {rectXYWH(x, y, w, h)}; }

const std::vector<Rect> kOneScreen{rectXYWH(0, 0, 1920, 1080)};
// A monitor left of the primary one, lower and shorter, with a gap below it.
const std::vector<Rect> kTwoScreens{rectXYWH(-1280, 200, 1280, 720), rectXYWH(0, 0, 1920, 1080)};

// topFirst lists the topmost window first, and want expects the same order back.
struct OutlineCase {
    const char* name;
    std::vector<stackedWindow> topFirst;
    std::vector<Rect> screens;
    std::vector<Rect> want;
};

TEST(WindowPick, OutlinesFollowFramesShadowsAndScreens) {
    stackedWindow framed = plain(100, 130, 400, 300);
    // The frame grows the area, third value on top: x 100-4=96, y 130-30=100, width 400+4+4=408,
    // height 300+30+4=334.
    framed.frame = {4, 4, 30, 4};  // a window manager's title bar and borders
    stackedWindow shadowed = plain(50, 50, 460, 360);
    // The shadow is taken off: x 50+30=80, y 50+20=70, width 460-30-30=400, height 360-20-40=300.
    shadowed.shadow = {30, 30, 20, 40};  // left, right, top, bottom: a shadow drawn by the window
    stackedWindow own = plain(0, 0, 300, 300);
    own.own = true;
    stackedWindow hidden = plain(0, 0, 300, 300);
    hidden.visible = false;
    stackedWindow cloaked = plain(0, 0, 300, 300);
    cloaked.cloaked = true;
    stackedWindow tool = plain(0, 0, 300, 300);
    tool.tool = true;
    stackedWindow allShadow = plain(10, 10, 20, 20);
    // Shadows of 15+15 exceed the width of 20, leaving no area, so the window is dropped.
    allShadow.shadow = {15, 15, 0, 0};

    // Clipping example: x -100..200, y 1000..1200 cut to the 1920x1080 screen is x 0..200, y
    // 1000..1080. Across monitors: the part -200..0, 800..920 on the left screen and 0..200,
    // 800..1080 on the primary box to -200..200, 800..1080.
    const std::vector<OutlineCase> cases{
        {"plain", {plain(10, 20, 30, 40)}, kOneScreen, {rectXYWH(10, 20, 30, 40)}},
        {"frame added around the area", {framed}, kOneScreen, {rectXYWH(96, 100, 408, 334)}},
        {"own shadow taken off", {shadowed}, kOneScreen, {rectXYWH(80, 70, 400, 300)}},
        {"stacking order kept",
         {plain(0, 0, 10, 10), plain(5, 5, 10, 10)},
         kOneScreen,
         {rectXYWH(0, 0, 10, 10), rectXYWH(5, 5, 10, 10)}},
        {"own, invisible, cloaked and tool windows skipped",
         {own, hidden, cloaked, tool, plain(1, 2, 3, 4)},
         kOneScreen,
         {rectXYWH(1, 2, 3, 4)}},
        {"zero size skipped", {plain(100, 100, 0, 50), plain(100, 100, 50, 0)}, kOneScreen, {}},
        {"shadow wider than the window skipped", {allShadow}, kOneScreen, {}},
        {"partly off screen clipped", {plain(-100, 1000, 300, 200)}, kOneScreen, {rectXYWH(0, 1000, 200, 80)}},
        {"wholly off screen skipped", {plain(2000, 0, 100, 100)}, kOneScreen, {}},
        {"negative origin kept", {plain(-1000, 300, 200, 100)}, kTwoScreens, {rectXYWH(-1000, 300, 200, 100)}},
        // Across both monitors and down into the gap below the left one: the
        // box of its visible parts.
        {"across monitors, gap cut", {plain(-200, 800, 400, 400)}, kTwoScreens, {Rect{{-200, 800}, {200, 1080}}}},
        {"in a gap between monitors skipped", {plain(-1200, 950, 100, 100)}, kTwoScreens, {}},
    };
    for (const OutlineCase& c : cases) {
        const std::vector<Rect> got = windowOutlines(c.topFirst, c.screens);
        std::string gotText, wantText;
        for (const Rect& r : got) gotText += str(r) + " ";
        for (const Rect& r : c.want) wantText += str(r) + " ";
        EXPECT_EQ(gotText, wantText) << c.name;
    }
}

TEST(WindowPick, TheTopmostWindowUnderThePointerWins) {
    // A small window above a large one; windowAt returns the first outline, in top-first order,
    // holding the point.
    const std::vector<Rect> outlines = windowOutlines({plain(100, 100, 200, 200), plain(0, 0, 1000, 1000)}, kOneScreen);
    // Outlines hold their min corner and exclude their max one: (300,300) is the top window's max
    // corner, so the large window beneath wins, and (1500,50) lies outside both.
    struct {
        Point p;
        std::optional<Rect> want;
    } cases[] = {
        {{150, 150}, rectXYWH(100, 100, 200, 200)}, {{100, 100}, rectXYWH(100, 100, 200, 200)},  // min corner inside
        {{300, 300}, rectXYWH(0, 0, 1000, 1000)},                                // max corner outside the top one
        {{50, 50}, rectXYWH(0, 0, 1000, 1000)},     {{1500, 50}, std::nullopt},  // the desktop
    };
    for (const auto& c : cases) {
        const auto got = windowAt(outlines, c.p);
        // Stops when presence differs, so *c.want below is read only when it holds a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.p.x << "," << c.p.y;
        if (got) {
            EXPECT_EQ(str(*got), str(*c.want)) << c.p.x << "," << c.p.y;
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
