/*
 * Tests the screen-selection overlay. newOverlay builds its state from the virtual-screen bounds,
 * the monitor rectangles, a hint text, an optional frozen picture and an optional list of windows.
 * handleEvent changes that state and says whether a repaint is needed, and render or an
 * overlayPainter draws it. The tests run tables of events, compare rendered pixels with and
 * without text or loupe, and run a randomised check that incremental painting always matches a
 * full render. The overlay font is loaded before and after each test, because many tests release
 * it to take text out of the comparison.
 */
#include "core/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/draw.h"
#include "core/loupe.h"
#include "core/overlay_font.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using Kind = overlayEvent::Kind;

// Event points are window coordinates, meaning virtual-screen ones minus bounds.min, as the
// picking and loupe tests show.
overlayEvent down(int x, int y) { return {Kind::LeftDown, {x, y}}; }
overlayEvent up(int x, int y) { return {Kind::LeftUp, {x, y}}; }
overlayEvent move(int x, int y) { return {Kind::MouseMove, {x, y}}; }
const overlayEvent kTick{Kind::Timer, {}};
const overlayEvent kEscape{Kind::KeyEscape, {}};
const overlayEvent kRightClick{Kind::RightDown, {}};

RGBA pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Rectangles are compared as text, so a failure prints both rectangles readably.
std::string str(const Rect& r) {
    return "(" + std::to_string(r.min.x) + "," + std::to_string(r.min.y) + ")-(" + std::to_string(r.max.x) + "," +
           std::to_string(r.max.y) + ")";
}

// Feeds a table case's events to the overlay and checks which of them asked
// for a repaint (R or -, one each) and how the selection ended.
template <class Case>
void expectScript(overlay ov, const Case& c) {
    // Each event adds 'R' or '-' to the string. The overlay is taken by value, so each case runs
    // on its own copy, and the result is checked only for an accepted selection.
    std::string repaints;
    for (const overlayEvent& e : c.events) repaints += handleEvent(ov, e) ? 'R' : '-';
    EXPECT_EQ(repaints, c.repaints) << c.name;
    EXPECT_EQ(ov.done, c.done) << c.name;
    EXPECT_EQ(ov.ok, c.ok) << c.name;
    if (c.ok) {
        EXPECT_EQ(str(ov.result), str(c.result)) << c.name;
    }
}

RgbaImage randomPicture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    RgbaImage img(w, h);
    // Every fourth byte is alpha and is set to 255, and the colours come from a seeded mt19937, so
    // each seed reproduces the same picture.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
    return img;
}

RgbaImage solidPicture(int w, int h, RGBA c) {
    RgbaImage img(w, h);
    fillRect(img, imageRect(img), c);
    return img;
}

RgbaImage rendered(const overlay& ov) {
    RgbaImage img(ov.w, ov.h);
    render(ov, img);
    return img;
}

// The smallest rectangle holding every pixel that differs between a and b.
Rect difference(const RgbaImage& a, const RgbaImage& b) {
    // Starts empty, and the first differing pixel makes a 1 × 1 box that later ones grow.
    // Identical images give an empty Rect.
    Rect box{};
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (pixel(a, x, y) == pixel(b, x, y)) continue;
            const Rect p{{x, y}, {x + 1, y + 1}};
            box = box.empty() ? p
                              : Rect{{std::min(box.min.x, x), std::min(box.min.y, y)},
                                     {std::max(box.max.x, x + 1), std::max(box.max.y, y + 1)}};
        }
    }
    return box;
}

// Integer halves: the rectangle (0,0)-(200,120) has its centre at (100, 60).
Point centre(const Rect& r) { return {r.min.x + r.width() / 2, r.min.y + r.height() / 2}; }

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { initOverlayFont(); }
    void TearDown() override { initOverlayFont(); }
};

// ---- Selection rectangle and events --------------------------------------------

TEST_F(OverlayTest, SelectionRectSpansStartAndCurrentWithinTheWindow) {
    const struct {
        const char* name;
        Point start, cur;
        Rect expected;
    } cases[] = {
        {"forward", {10, 10}, {110, 60}, {{10, 10}, {110, 60}}},
        {"reverse", {110, 60}, {10, 10}, {{10, 10}, {110, 60}}},
        {"beyond the right and top edges", {300, 150}, {500, -40}, {{300, 0}, {320, 150}}},
        {"beyond the left and bottom edges", {5, 5}, {-70, 900}, {{0, 5}, {5, 200}}},
        {"a vertical line stays where it is", {50, 50}, {50, 120}, {{50, 50}, {50, 120}}},
    };
    for (const auto& c : cases) {
        // Both end points are clamped to the 320 × 200 window, so (300,150) to (500,-40) becomes x
        // 300..320 and y 0..150. A zero-width line is neither widened nor refused here.
        overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
        ov.start = c.start;
        ov.cur = c.cur;
        EXPECT_EQ(str(selectionRect(ov)), str(c.expected)) << c.name;
    }
}

// These cases show that a selection must be at least 3 pixels in both directions: 3 × 3 is
// accepted, while 2 × 200 and 3 × 2 are not. A press always asks for a repaint. A refused release
// also repaints and returns to waiting without finishing, while an accepted one does not repaint.
// Escape and right click finish with no result.
TEST_F(OverlayTest, EventTable) {
    const Rect screen{{0, 0}, {320, 200}};
    const struct {
        const char* name;
        Rect bounds;
        std::vector<overlayEvent> events;
        std::string repaints;  // R: repaint, -: none, per event
        bool done, ok;
        Rect result;
    } cases[] = {
        {"3 × 3 is accepted",
         screen,
         {down(10, 10), move(12, 12), up(13, 13)},
         "RR-",
         true,
         true,
         {{10, 10}, {13, 13}}},
        {"2 × 200 is refused and a new drag follows",
         screen,
         {down(10, 10), up(12, 210), move(40, 40), down(20, 20), up(60, 50)},
         "RR-R-",
         true,
         true,
         {{20, 20}, {60, 50}}},
        {"3 × 2 is refused", screen, {down(10, 10), up(13, 12)}, "RR", false, false, {}},
        {"reverse drag", screen, {down(110, 60), move(50, 30), up(10, 10)}, "RR-", true, true, {{10, 10}, {110, 60}}},
        {"beyond the edge is clipped",
         screen,
         {down(300, 180), up(900, 900)},
         "R-",
         true,
         true,
         {{300, 180}, {320, 200}}},
        {"Esc while waiting", screen, {kEscape}, "-", true, false, {}},
        {"Esc while dragging", screen, {down(10, 10), move(100, 100), kEscape}, "RR-", true, false, {}},
        {"right click while dragging", screen, {down(10, 10), move(100, 100), kRightClick}, "RR-", true, false, {}},
        {"right click while waiting", screen, {kRightClick}, "-", true, false, {}},
        {"moves, releases and ticks without a drag do nothing",
         screen,
         {move(5, 5), up(9, 9), kTick},
         "---",
         false,
         false,
         {}},
        {"a second press restarts the drag",
         screen,
         {down(10, 10), down(50, 50), up(53, 60)},
         "RR-",
         true,
         true,
         {{50, 50}, {53, 60}}},
        {"a monitor left of the primary gives negative x",
         {{-1920, 0}, {1920, 1080}},
         {down(100, 100), up(300, 200)},
         "R-",
         true,
         true,
         {{-1820, 100}, {-1620, 200}}},
    };
    // In the negative-origin case, the window point (100, 100) plus bounds.min (-1920, 0) gives
    // the virtual point (-1820, 100).
    for (const auto& c : cases) expectScript(newOverlay(c.bounds, {c.bounds}, "hint", nullptr), c);
}

TEST_F(OverlayTest, TimerCrawlsTheAntsOnlyWhileDragging) {
    // Ticks advance phase only during a drag. The 1 × 1 release is refused and ends the drag, so
    // later ticks leave phase at 2.
    overlay ov = newOverlay({{0, 0}, {100, 100}}, {{{0, 0}, {100, 100}}}, "hint", nullptr);
    handleEvent(ov, kTick);
    EXPECT_EQ(ov.phase, 0);
    handleEvent(ov, down(10, 10));
    handleEvent(ov, kTick);
    handleEvent(ov, kTick);
    EXPECT_EQ(ov.phase, 2);
    handleEvent(ov, up(11, 11));  // refused
    handleEvent(ov, kTick);
    EXPECT_EQ(ov.phase, 2);
    EXPECT_FALSE(ov.dragging);
    EXPECT_FALSE(ov.done);
}

// With shift set, an arrow moves by ten pixels instead of one.
overlayEvent key(OverlayKey k, bool shift = false) { return {Kind::Key, {}, k, shift}; }

// Two monitors, the left one lower than the primary; a small window on top
// of a large one, and a window reaching off the left screen's edge.
struct pickFixture {
    // Window coordinates equal virtual ones plus (400, 100), because bounds.min is (-400, -100).
    // Windows are listed topmost first.
    Rect bounds{{-400, -100}, {600, 300}};
    std::vector<Rect> displays{{{0, 0}, {600, 300}}, {{-400, -100}, {0, 200}}};
    std::vector<Rect> windows{rectXYWH(50, 50, 100, 80), rectXYWH(0, 0, 400, 250), rectXYWH(-400, 150, 200, 50)};
    overlay make() const { return newOverlay(bounds, displays, "hint", nullptr, windows); }
};

// The cases trace like this: move(500,200) is virtual (100,100), inside both first windows, so the
// topmost is picked. (420,120) is (20,20), inside only the large window. (900,350) is (500,250),
// outside every window. A 1 × 100 drag is refused as too thin rather than taken as a click. F at
// (10,10), which is (-390,-90), picks the left monitor, but at (10,350), which is (-390,250), it
// finds only the gap below that monitor.
TEST_F(OverlayTest, PickingWindowsMonitorsAndTheWholeScreen) {
    const pickFixture f;
    // Window coordinates are virtual-screen ones plus (400, 100).
    const struct {
        const char* name;
        std::vector<overlayEvent> events;
        std::string repaints;
        bool done, ok;
        Rect result;  // virtual-screen coordinates
    } cases[] = {
        {"a click picks the topmost window",
         {move(500, 200), down(500, 200), up(500, 200)},
         "RR-",
         true,
         true,
         rectXYWH(50, 50, 100, 80)},
        {"a click beside it picks the one below",
         {down(420, 120), up(421, 121)},
         "R-",
         true,
         true,
         rectXYWH(0, 0, 400, 250)},
        {"a click on the desktop brings the hint back", {down(900, 350), up(900, 350)}, "RR", false, false, {}},
        {"a drag over windows is a free region",
         {down(500, 200), move(600, 260), up(610, 270)},
         "RR-",
         true,
         true,
         Rect{{100, 100}, {210, 170}}},
        {"a tall thin drag is refused, not a click", {down(500, 150), up(501, 250)}, "RR", false, false, {}},
        {"moving onto another window outlines it",
         {move(500, 200), move(510, 210), move(420, 120), move(900, 380)},
         "R-RR",
         false,
         false,
         {}},
        {"F picks the monitor under the pointer",
         {move(10, 10), key(OverlayKey::Monitor)},
         "--",
         true,
         true,
         Rect{{-400, -100}, {0, 200}}},
        {"F on the primary", {move(900, 150), key(OverlayKey::Monitor)}, "--", true, true, Rect{{0, 0}, {600, 300}}},
        {"F over the gap below the left monitor does nothing",
         {move(10, 350), key(OverlayKey::Monitor)},
         "--",
         false,
         false,
         {}},
        {"F before the pointer is known does nothing", {key(OverlayKey::Monitor)}, "-", false, false, {}},
        {"Ctrl+A picks every screen, also mid-drag",
         {down(10, 10), move(50, 50), key(OverlayKey::All)},
         "RR-",
         true,
         true,
         Rect{{-400, -100}, {600, 300}}},
        {"a window on the left monitor keeps its negative place",
         {down(10, 260), up(10, 260)},
         "R-",
         true,
         true,
         rectXYWH(-400, 150, 200, 50)},
    };
    // Each case starts from a fresh overlay built by the fixture.
    for (const auto& c : cases) expectScript(f.make(), c);
}

TEST_F(OverlayTest, ArrowKeysMoveThePointerAndTheDraggedEdgeByOneOrTen) {
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    // An arrow key does nothing until a mouse move has given the pointer a place.
    EXPECT_FALSE(handleEvent(ov, key(OverlayKey::Right))) << "nowhere to move from yet";
    EXPECT_FALSE(ov.movePointer);

    handleEvent(ov, move(100, 100));
    // movePointer asks for the pointer at (101, 100). Shift+Down then adds 10 to give (101, 110).
    EXPECT_TRUE(handleEvent(ov, key(OverlayKey::Right)));
    EXPECT_EQ(ov.movePointer, (Point{101, 100}));
    handleEvent(ov, key(OverlayKey::Down, true));
    EXPECT_EQ(ov.movePointer, (Point{101, 110}));

    handleEvent(ov, down(101, 110));
    handleEvent(ov, move(201, 160));
    // During a drag the arrows move the current corner: x goes from 201 to 200, and later shift+Up
    // takes y from 160 to 150.
    handleEvent(ov, key(OverlayKey::Left));
    EXPECT_EQ(str(selectionRect(ov)), str(Rect{{101, 110}, {200, 160}})) << "the edge moved by exactly one";
    handleEvent(ov, key(OverlayKey::Up, true));
    EXPECT_EQ(str(selectionRect(ov)), str(Rect{{101, 110}, {200, 150}}));
    // The move the window reports back for the warped pointer changes nothing.
    handleEvent(ov, move(200, 150));
    handleEvent(ov, up(200, 150));
    EXPECT_EQ(str(ov.result), str(Rect{{101, 110}, {200, 150}}));

    overlay edge = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    handleEvent(edge, move(315, 2));
    handleEvent(edge, key(OverlayKey::Right, true));
    handleEvent(edge, key(OverlayKey::Up, true));
    // From (315, 2), ten right and ten up are clamped to the last column, 319, and to row 0.
    EXPECT_EQ(edge.movePointer, (Point{319, 0})) << "kept on the screen";
}

TEST_F(OverlayTest, HoveredWindowIsOutlinedWithTheHintStillShown) {
    const RgbaImage picture = randomPicture(320, 200, 5);
    overlay ov =
        newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", &picture, {rectXYWH(40, 30, 200, 120)});
    const RgbaImage waiting = rendered(ov);
    ASSERT_TRUE(handleEvent(ov, move(100, 100)));
    const RgbaImage hovering = rendered(ov);
    // The window shows undimmed, its outline around it; the hint stays.
    EXPECT_EQ(pixel(hovering, 45, 35), pixel(picture, 45, 35));
    EXPECT_NE(pixel(waiting, 45, 35), pixel(picture, 45, 35));
    EXPECT_NE(pixel(hovering, 38, 100), pixel(waiting, 38, 100)) << "outline left of the window";
    EXPECT_EQ(pixel(hovering, 10, 10), pixel(waiting, 10, 10));
    // Ticks do not crawl a window's outline.
    EXPECT_FALSE(handleEvent(ov, kTick));
    EXPECT_EQ(ov.phase, 0);
}

// ---- The picture -------------------------------------------------------------

TEST_F(OverlayTest, FrozenModeDimsOutsideAndShowsThePictureInside) {
    const RgbaImage flat = solidPicture(320, 200, {255, 200, 128, 255});
    const RgbaImage varied = randomPicture(320, 200, 7);
    // The same drag is checked over a flat picture, which gives exact dimmed colours, and over
    // random noise, which shows that the inside is copied pixel by pixel.
    for (const RgbaImage* bg : {&flat, &varied}) {
        overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", bg);
        handleEvent(ov, down(40, 30));
        handleEvent(ov, move(290, 170));
        const RgbaImage img = rendered(ov);
        if (bg == &flat) {
            // Each expected channel is the picture's value times 135/255, rounded, so 255 gives
            // 135, 200 gives 106 and 128 gives 68. This is the same darkening as black at alpha
            // 120, the live veil.
            EXPECT_EQ(pixel(img, 5, 5), (RGBA{135, 106, 68, 255}));
            EXPECT_EQ(pixel(img, 300, 190), (RGBA{135, 106, 68, 255}));
        }
        // Inside, away from the size label in the middle.
        for (Point p : {Point{40, 30}, Point{289, 169}, Point{60, 150}, Point{250, 40}}) {
            EXPECT_EQ(pixel(img, p.x, p.y), pixel(*bg, p.x, p.y)) << p.x << "," << p.y;
        }
    }
}

TEST_F(OverlayTest, LiveModeVeilsOutsideAndIsTransparentInside) {
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    // The drag runs from lower right to upper left. Outside, the overlay is black at alpha 120
    // with no picture; inside, it is fully transparent, so the live screen shows through.
    handleEvent(ov, down(290, 170));
    handleEvent(ov, move(40, 30));
    const RgbaImage img = rendered(ov);
    EXPECT_EQ(pixel(img, 5, 5), (RGBA{0, 0, 0, 120}));
    EXPECT_EQ(pixel(img, 319, 199), (RGBA{0, 0, 0, 120}));
    for (Point p : {Point{40, 30}, Point{289, 169}, Point{60, 150}, Point{250, 40}}) {
        EXPECT_EQ(pixel(img, p.x, p.y), (RGBA{0, 0, 0, 0})) << p.x << "," << p.y;
    }
}

TEST_F(OverlayTest, AntsSurroundTheSelection) {
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    handleEvent(ov, down(40, 30));
    handleEvent(ov, move(290, 170));
    // The expected image is built by hand from the veil, a cleared selection and the ants at phase
    // 0. With the font released, the size label is absent and the whole images can be compared.
    RgbaImage expected = solidPicture(320, 200, {0, 0, 0, 120});
    fillRect(expected, {{40, 30}, {290, 170}}, {});
    drawMarchingAnts(expected, {{40, 30}, {290, 170}}, 3, 0);
    releaseOverlayFont();  // no label, to compare everything
    EXPECT_EQ(rendered(ov).pixels, expected.pixels);
}

TEST_F(OverlayTest, SizeLabelIsCentredOnTheSelection) {
    const Rect sel{{10, 10}, {110, 60}};
    EXPECT_EQ(sizeLabel(sel), "100 \u00d7 50");
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    handleEvent(ov, down(10, 10));
    handleEvent(ov, move(110, 60));
    const RgbaImage withText = rendered(ov);
    releaseOverlayFont();
    // Rendering again without the font and taking the difference leaves only the label's ink. Its
    // centre must be near (60, 35), the middle of (10,10)-(110,60).
    const Rect ink = difference(withText, rendered(ov));
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR(ink.min.x + ink.width() / 2.0, 60, 2.5) << str(ink);
    EXPECT_NEAR(ink.min.y + ink.height() / 2.0, 35, 4) << str(ink);
}

TEST_F(OverlayTest, HintOnEveryMonitorWhileWaitingOnly) {
    // The second monitor lies left of the primary and higher up.
    const std::vector<Rect> monitors{{{0, 0}, {200, 120}}, {{-160, -40}, {0, 80}}};
    const Rect bounds{{-160, -40}, {200, 120}};
    overlay ov = newOverlay(bounds, monitors, "Hint", nullptr);
    const RgbaImage waiting = rendered(ov);
    releaseOverlayFont();
    const RgbaImage bare = rendered(ov);
    initOverlayFont();
    for (const Rect& m : monitors) {
        // Moving by -bounds.min, that is (160, 40), gives the monitors local boxes
        // (160,40)-(360,160) and (0,0)-(160,120), with centres (260,100) and (80,60).
        const Rect local = m.translated({-bounds.min.x, -bounds.min.y});
        // The hint of this monitor alone: the rest as without text.
        RgbaImage thisHint = waiting;
        for (int y = 0; y < ov.h; ++y) {
            for (int x = 0; x < ov.w; ++x) {
                if (!local.contains({x, y})) std::copy(bare.at(x, y), bare.at(x, y) + 4, thisHint.at(x, y));
            }
        }
        const Rect ink = difference(thisHint, bare);
        ASSERT_FALSE(ink.empty()) << str(m);
        const Point c = centre(local);
        EXPECT_NEAR(ink.min.x + ink.width() / 2.0, c.x, 2.5) << str(m);
        EXPECT_NEAR(ink.min.y + ink.height() / 2.0, c.y, 4) << str(m);
    }
    // Once a drag starts the hints go. The only text left is the size label near the tiny
    // selection, so all the ink lies within 40 pixels of the corner.
    handleEvent(ov, down(5, 5));
    handleEvent(ov, move(9, 9));
    const RgbaImage dragging = rendered(ov);
    releaseOverlayFont();
    const Rect ink = difference(dragging, rendered(ov));
    EXPECT_LE(ink.max.x, 40) << "only the size label near the selection: " << str(ink);
    EXPECT_LE(ink.max.y, 40) << str(ink);
}

// ---- The loupe ---------------------------------------------------------------

// A primary monitor, one left of it and higher (negative origin), and one
// smaller than the loupe right of the primary; below the left monitor and
// right of the small one lie gaps that no monitor covers.
struct loupeFixture {
    Rect bounds{{-300, -100}, {500, 300}};
    std::vector<Rect> displays{{{0, 0}, {400, 300}}, {{-300, -100}, {0, 200}}, {{400, 0}, {500, 80}}};
    // 800 × 400 is exactly the size of the bounds, so the picture covers every window pixel.
    RgbaImage picture = solidPicture(800, 400, {128, 128, 128, 255});
    overlay make(const RgbaImage* bg) const {
        overlay ov = newOverlay(bounds, displays, "hint", bg);
        ov.loupe = true;
        return ov;
    }
    // Subtracts bounds.min, so the virtual point (100, 100) becomes the window point (400, 200).
    Point window(Point virtualPoint) const { return {virtualPoint.x - bounds.min.x, virtualPoint.y - bounds.min.y}; }
};

TEST_F(OverlayTest, LoupeSitsBesideThePointerInsideItsMonitor) {
    const loupeFixture f;
    const int w = kLoupeWidth, h = kLoupeHeight;
    // Pointer and expected box in virtual-screen coordinates.
    const struct {
        const char* name;
        Point pointer;
        Rect box;
    } cases[] = {
        {"below and right of the pointer", {100, 100}, rectXYWH(120, 120, w, h)},
        {"flipped left at the right edge", {390, 50}, rectXYWH(390 - 20 - w, 70, w, h)},
        {"flipped left and up in the corner", {399, 299}, rectXYWH(399 - 20 - w, 299 - 20 - h, w, h)},
        {"flipped up at the bottom edge", {10, 250}, rectXYWH(30, 250 - 20 - h, w, h)},
        {"at the top-left corner", {0, 0}, rectXYWH(20, 20, w, h)},
        {"negative monitor: not onto the primary", {-5, 0}, rectXYWH(-5 - 20 - w, 20, w, h)},
        {"negative monitor's top-left corner", {-300, -100}, rectXYWH(-280, -80, w, h)},
        {"negative monitor's bottom edge", {-200, 190}, rectXYWH(-180, 190 - 20 - h, w, h)},
        // Wider and taller than the monitor: its top-left, cut by the window.
        {"monitor smaller than the loupe", {450, 40}, Rect{{400, 0}, {500, h}}},
        {"over a gap: inside the whole screen", {-100, 250}, rectXYWH(-80, 250 - 20 - h, w, h)},
    };
    for (const auto& c : cases) {
        overlay ov = f.make(&f.picture);
        ASSERT_TRUE(handleEvent(ov, move(f.window(c.pointer).x, f.window(c.pointer).y))) << c.name;
        // Without texts, so that the difference is the loupe alone.
        releaseOverlayFont();
        const RgbaImage with = rendered(ov);
        // Rendering again with the loupe off and taking the difference leaves the loupe's box
        // alone. Translating by bounds.min puts it in virtual coordinates.
        ov.loupe = false;
        const Rect drawn = difference(with, rendered(ov));
        initOverlayFont();
        EXPECT_EQ(str(drawn.translated(f.bounds.min)), str(c.box)) << c.name;
    }
}

TEST_F(OverlayTest, LoupeMagnifiesThePixelsAroundThePointerWithACrosshair) {
    const RgbaImage picture = randomPicture(200, 150, 9);
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", &picture);
    ov.loupe = true;
    // Near the picture's left edge: the cells left of it have no picture.
    const Point p{3, 60};
    handleEvent(ov, move(p.x, p.y));
    const RgbaImage img = rendered(ov);
    const Rect box = loupeBox(p, {{0, 0}, {320, 200}});
    const Point inner{box.min.x + kLoupeFrame, box.min.y + kLoupeFrame};
    const RGBA beyond{48, 48, 48, 255};
    auto source = [&](int i, int j) {
        const Point s{p.x - 7 + i, p.y - 7 + j};
        return imageRect(picture).contains(s) ? pixel(picture, s.x, s.y) : beyond;
    };
    // One pixel of every cell, off the crosshair.
    for (int j = 0; j < kLoupeSpan; ++j) {
        for (int i = 0; i < kLoupeSpan; ++i) {
            // Each cell is sampled 3 pixels in from its corner, away from the crosshair lines. The
            // expected values scale cell indices by kLoupeZoom, which the hard-coded offsets here
            // take as 8.
            EXPECT_EQ(pixel(img, inner.x + i * kLoupeZoom + 3, inner.y + j * kLoupeZoom + 3), source(i, j))
                << "cell " << i << "," << j;
        }
    }
    // The centre cell whole, then its white and black rings.
    const Rect cell = rectXYWH(inner.x + 56, inner.y + 56, 8, 8);
    for (int y = cell.min.y; y < cell.max.y; ++y) {
        for (int x = cell.min.x; x < cell.max.x; ++x) EXPECT_EQ(pixel(img, x, y), pixel(picture, p.x, p.y));
    }
    EXPECT_EQ(pixel(img, cell.min.x - 1, cell.min.y + 3), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(pixel(img, cell.max.x, cell.max.y - 1), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(pixel(img, cell.min.x - 2, cell.min.y + 3), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(pixel(img, cell.min.x + 3, cell.max.y + 1), (RGBA{0, 0, 0, 255}));
    // The arms: black over light cells, white over dark ones.
    auto contrast = [](RGBA c) {
        // The luma weights 299, 587 and 114 out of 1000 decide the colour of the arms: black where
        // the cell is at least 128, white where it is darker.
        return (c.r * 299 + c.g * 587 + c.b * 114) / 1000 >= 128 ? RGBA{0, 0, 0, 255} : RGBA{255, 255, 255, 255};
    };
    for (int i : {0, 3, 6, 8, 14}) {
        // Offset 60 is 56 + 4, a line through the middle of the centre row and column. Each arm
        // pixel is checked against the cell it crosses.
        EXPECT_EQ(pixel(img, inner.x + i * 8 + 2, inner.y + 60), contrast(source(i, 7))) << "row arm, cell " << i;
        EXPECT_EQ(pixel(img, inner.x + 60, inner.y + i * 8 + 2), contrast(source(7, i))) << "column arm, cell " << i;
    }
    // Frame: a black outer and a white inner ring.
    EXPECT_EQ(pixel(img, box.min.x, box.min.y + 50), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(pixel(img, box.min.x + 1, box.min.y + 50), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(pixel(img, box.max.x - 1, box.max.y - 1), (RGBA{0, 0, 0, 255}));
}

TEST_F(OverlayTest, LoupeLabelNamesThePixelsColourAndPlace) {
    RgbaImage picture = solidPicture(40, 30, {10, 11, 12, 255});
    fillRect(picture, rectXYWH(5, 6, 1, 1), {171, 205, 239, 255});
    const struct {
        Point p;
        std::string colour;
    } colours[] = {{{0, 0}, "#0A0B0C"}, {{5, 6}, "#ABCDEF"}, {{40, 6}, ""}, {{5, -1}, ""}};
    // Inside the picture the colour is uppercase #RRGGBB. x = 40, equal to the width, and y = -1
    // are outside the picture and give an empty string.
    for (const auto& c : colours) EXPECT_EQ(loupeColourText(picture, c.p), c.colour) << c.p.x << "," << c.p.y;
    EXPECT_EQ(loupeCoordinatesText({10, 20}, {0, 0}), "10, 20");
    // The coordinates add the bounds' origin, so (10, 20) with (-300, -100) reads "-290, -80".
    EXPECT_EQ(loupeCoordinatesText({10, 20}, {-300, -100}), "-290, -80") << "virtual-screen coordinates";

    // Drawn in white under the magnified picture, and different for another pixel.
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", &picture);
    ov.loupe = true;
    handleEvent(ov, move(5, 6));
    const RgbaImage one = rendered(ov);
    handleEvent(ov, move(4, 6));
    const RgbaImage other = rendered(ov);
    const Rect box = loupeBox({5, 6}, {{0, 0}, {320, 200}});
    // The label strip lies inside the frame along the bottom of the box and is kLoupeLabelHeight
    // tall.
    const Rect label{{box.min.x + kLoupeFrame, box.max.y - kLoupeFrame - kLoupeLabelHeight},
                     {box.max.x - kLoupeFrame, box.max.y - kLoupeFrame}};
    int white = 0;
    for (int y = label.min.y; y < label.max.y; ++y) {
        for (int x = label.min.x; x < label.max.x; ++x) white += pixel(one, x, y) == RGBA{255, 255, 255, 255};
    }
    EXPECT_GT(white, 20);
    // Moving from (5, 6) to (4, 6) changes both the colour and the place, so some changed pixels
    // must fall inside the strip.
    const Rect changed = difference(one, other);
    EXPECT_FALSE(changed.intersect(label).empty()) << "the label follows the pixel";
}

// In the first case the second move to the same point asks for no repaint. M during a drag
// repaints and hides the loupe. Without a frozen picture M is ignored and nothing repaints.
TEST_F(OverlayTest, MTogglesTheLoupeOverAFrozenPictureOnly) {
    const RgbaImage picture = randomPicture(320, 200, 4);
    const struct {
        const char* name;
        const RgbaImage* bg;
        bool loupe;
        std::vector<overlayEvent> events;
        std::string repaints;
        bool loupeAfter;
    } cases[] = {
        {"moves repaint while it shows", &picture, true, {move(10, 10), move(10, 10), move(11, 10)}, "R-R", true},
        {"M hides it and moves no longer repaint",
         &picture,
         true,
         {move(10, 10), key(OverlayKey::Loupe), move(40, 40)},
         "RR-",
         false},
        {"M shows it again", &picture, false, {move(10, 10), key(OverlayKey::Loupe), move(40, 40)}, "-RR", true},
        {"M during a drag", &picture, true, {down(10, 10), move(40, 40), key(OverlayKey::Loupe)}, "RRR", false},
        {"arrow keys move it", &picture, true, {move(10, 10), key(OverlayKey::Right)}, "RR", true},
        {"live mode: M is ignored", nullptr, true, {move(10, 10), key(OverlayKey::Loupe), move(40, 40)}, "---", true},
    };
    for (const auto& c : cases) {
        overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", c.bg);
        ov.loupe = c.loupe;
        std::string repaints;
        for (const overlayEvent& e : c.events) repaints += handleEvent(ov, e) ? 'R' : '-';
        EXPECT_EQ(repaints, c.repaints) << c.name;
        EXPECT_EQ(ov.loupe, c.loupeAfter) << c.name;
    }
    // Hidden, the picture is the one without it; in live mode it never shows.
    overlay ov = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", &picture);
    handleEvent(ov, move(100, 100));
    const RgbaImage without = rendered(ov);
    handleEvent(ov, key(OverlayKey::Loupe));
    // Toggling twice must give back the very same pixels, and in live mode setting loupe changes
    // nothing that is drawn.
    EXPECT_NE(rendered(ov).pixels, without.pixels);
    handleEvent(ov, key(OverlayKey::Loupe));
    EXPECT_EQ(rendered(ov).pixels, without.pixels);
    overlay live = newOverlay({{0, 0}, {320, 200}}, {{{0, 0}, {320, 200}}}, "hint", nullptr);
    const RgbaImage veil = rendered(live);
    live.loupe = true;
    handleEvent(live, move(100, 100));
    EXPECT_EQ(rendered(live).pixels, veil.pixels);
}

TEST_F(OverlayTest, MovingTheLoupeRepaintsLittle) {
    const RgbaImage picture = randomPicture(640, 400, 3);
    overlay ov = newOverlay({{0, 0}, {640, 400}}, {{{0, 0}, {640, 400}}}, "Select an area", &picture);
    ov.loupe = true;
    overlayPainter painter;
    RgbaImage img(640, 400);
    handleEvent(ov, move(300, 100));
    painter.paint(ov, img);
    handleEvent(ov, move(303, 101));
    int64_t a = 0;
    for (const Rect& r : painter.paint(ov, img)) a += int64_t(r.width()) * r.height();
    EXPECT_GT(a, 0);
    // Moving by (3, 1) may repaint only the old and the new box, whose union fits in (kLoupeWidth
    // + 3) × (kLoupeHeight + 1).
    EXPECT_LE(a, int64_t(kLoupeWidth + 3) * (kLoupeHeight + 1)) << "the two places of the loupe, nothing else";
}

// ---- Repainting only what changed ------------------------------------------------

struct scenario {
    const char* name;
    Rect bounds;
    std::vector<Rect> displays;
    // FrozenSmaller uses a picture 37 pixels narrower and 11 lower than the screen, so the part of
    // the window that the picture does not cover is also exercised.
    enum { Live, Frozen, FrozenSmaller } mode;
    std::vector<Rect> windows = {};  // topmost first, virtual-screen coordinates
    bool loupe = false;              // shown at the start; M toggles it during the run
};

overlayEvent arrowKey(std::mt19937& rng) {
    const OverlayKey keys[] = {OverlayKey::Left, OverlayKey::Right, OverlayKey::Up, OverlayKey::Down};
    // k % 4 picks the direction and k ≥ 4 adds shift, so k = 6 gives shift+Up.
    const int k = std::uniform_int_distribution<int>(0, 7)(rng);
    return {Kind::Key, {}, keys[k % 4], k >= 4};
}

overlayEvent randomEvent(std::mt19937& rng, const overlay& ov, bool toggles) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Only in scenarios that start with the loupe is there a 1-in-20 M press, drawn before the
    // main roll.
    if (toggles && pick(0, 19) == 0) return {Kind::Key, {}, OverlayKey::Loupe};
    const int roll = pick(0, 99);
    auto anywhere = [&] { return Point{pick(-60, ov.w + 60), pick(-60, ov.h + 60)}; };
    auto near = [&](Point p) { return Point{p.x + pick(-6, 6), p.y + pick(-6, 6)}; };
    // While waiting, the chances are: 45% a press inside the window, 25% a move up to 60 pixels
    // past any edge, 10% an arrow, 10% a tick, 8% a release, and 1% each for Escape and right
    // click.
    if (!ov.dragging) {
        if (roll < 45) return down(pick(0, ov.w - 1), pick(0, ov.h - 1));
        if (roll < 70) return {Kind::MouseMove, anywhere()};
        if (roll < 80) return arrowKey(rng);
        if (roll < 90) return kTick;
        if (roll < 98) return {Kind::LeftUp, anywhere()};
        return roll == 98 ? kEscape : kRightClick;
    }
    // While dragging, the chances are: 45% a move near cur, 10% a move anywhere, 10% an arrow, 15%
    // a tick, 8% a release near start, 5% a release near cur, 4% a new press, 1% Escape and 2%
    // right click (rolls 98 and 99).
    if (roll < 45) return {Kind::MouseMove, near(ov.cur)};
    if (roll < 55) return {Kind::MouseMove, anywhere()};
    if (roll < 65) return arrowKey(rng);
    if (roll < 80) return kTick;
    if (roll < 88) return {Kind::LeftUp, near(ov.start)};  // mostly refused as too small
    if (roll < 93) return {Kind::LeftUp, near(ov.cur)};
    if (roll < 97) return down(pick(0, ov.w - 1), pick(0, ov.h - 1));
    return roll == 97 ? kEscape : kRightClick;
}

// What a window shows that copies only the reported rectangles: it must end
// up with exactly the full picture after every event.
TEST_F(OverlayTest, IncrementalPaintMatchesTheFullPictureOverRandomDrags) {
    // Every scenario runs 20 seeds of up to 120 events. Both the paint buffer and the simulated
    // window start as random noise, so a pixel the painter leaves unwritten or unreported shows up
    // as a difference.
    const scenario scenarios[] = {
        {"frozen, two monitors",
         {{-160, -20}, {160, 180}},
         {{{0, 0}, {160, 180}}, {{-160, -20}, {0, 100}}},
         scenario::Frozen},
        {"live, two monitors",
         {{-160, -20}, {160, 180}},
         {{{0, 0}, {160, 180}}, {{-160, -20}, {0, 100}}},
         scenario::Live},
        {"frozen picture smaller than the screen",
         {{0, 0}, {200, 120}},
         {{{0, 0}, {200, 120}}},
         scenario::FrozenSmaller},
        {"tiny screen, texts cut by the edges", {{0, 0}, {90, 40}}, {{{0, 0}, {90, 40}}}, scenario::Frozen},
        {"windows outlined under the pointer",
         {{-160, -20}, {160, 180}},
         {{{0, 0}, {160, 180}}, {{-160, -20}, {0, 100}}},
         scenario::Frozen,
         {rectXYWH(-40, 10, 90, 60), rectXYWH(-100, 0, 200, 150), rectXYWH(120, 100, 80, 80)}},
        {"loupe, two monitors",
         {{-160, -20}, {160, 180}},
         {{{0, 0}, {160, 180}}, {{-160, -20}, {0, 100}}},
         scenario::Frozen,
         {},
         true},
        {"loupe over outlined windows",
         {{-160, -20}, {160, 180}},
         {{{0, 0}, {160, 180}}, {{-160, -20}, {0, 100}}},
         scenario::Frozen,
         {rectXYWH(-40, 10, 90, 60), rectXYWH(-100, 0, 200, 150), rectXYWH(120, 100, 80, 80)},
         true},
        {"loupe beside a picture smaller than the screen",
         {{0, 0}, {200, 200}},
         {{{0, 0}, {200, 200}}},
         scenario::FrozenSmaller,
         {},
         true},
        {"loupe larger than the screen", {{0, 0}, {90, 40}}, {{{0, 0}, {90, 40}}}, scenario::Frozen, {}, true},
        {"M in live mode shows nothing", {{0, 0}, {200, 120}}, {{{0, 0}, {200, 120}}}, scenario::Live, {}, true},
    };
    for (const scenario& s : scenarios) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(s.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const int w = s.bounds.width(), h = s.bounds.height();
            const RgbaImage picture =
                s.mode == scenario::FrozenSmaller ? randomPicture(w - 37, h - 11, seed) : randomPicture(w, h, seed);
            overlay ov = newOverlay(s.bounds, s.displays, "Select an area",
                                    s.mode == scenario::Live ? nullptr : &picture, s.windows);
            ov.loupe = s.loupe;
            overlayPainter painter;
            RgbaImage img = randomPicture(w, h, seed + 100);  // whatever the buffer held before
            RgbaImage window = randomPicture(w, h, seed + 200);
            // Reused for every step: copying a picture element by element is
            // most of what an unoptimised test would spend its time on.
            RgbaImage before(w, h), full(w, h);

            // Snapshots the buffer, paints, and requires no dirty rectangles when handleEvent
            // asked for no repaint. Row by row, the reported spans, clipped to the width, are
            // copied into window, and every pixel between spans must be unchanged. Finally window
            // must equal a fresh full render.
            auto paintAndCheck = [&](bool expectChange, const std::string& what) {
                std::copy(img.pixels.begin(), img.pixels.end(), before.pixels.begin());
                const std::vector<Rect> dirty = painter.paint(ov, img);
                if (!expectChange) {
                    ASSERT_TRUE(dirty.empty()) << what;
                }
                // Row by row (millions of pixels over the run): the reported
                // spans reach the window, the pixels between them must not
                // have changed.
                for (int y = 0; y < h; ++y) {
                    std::vector<std::pair<int, int>> spans;
                    for (const Rect& r : dirty) {
                        const int from = std::max(r.min.x, 0), to = std::min(r.max.x, w);
                        if (y >= r.min.y && y < r.max.y && from < to) spans.emplace_back(from, to);
                    }
                    std::sort(spans.begin(), spans.end());
                    int x = 0;
                    // Pixels x..end must be as before: one comparison when
                    // they are, the first that is not reported when not.
                    auto unchangedUpTo = [&](int end) {
                        if (end <= x) return;
                        // A row's pixels are contiguous, so one std::equal covers the whole gap.
                        // Only on a mismatch does the loop walk pixel by pixel to report the first
                        // change.
                        if (std::equal(img.at(x, y), img.at(end - 1, y) + 4, before.at(x, y))) {
                            x = end;
                            return;
                        }
                        for (; x < end; ++x) {
                            if (!std::equal(img.at(x, y), img.at(x, y) + 4, before.at(x, y))) {
                                FAIL() << what << " changed unreported " << x << "," << y << ": "
                                       << ::testing::PrintToString(pixel(img, x, y)) << " was "
                                       << ::testing::PrintToString(pixel(before, x, y));
                            }
                        }
                    };
                    for (const auto& [from, to] : spans) {
                        unchangedUpTo(from);
                        // Sorted spans may overlap. Taking the maximum skips the part already
                        // copied without going back over it.
                        x = std::max(x, from);
                        if (to > x) std::copy(img.at(x, y), img.at(to, y), window.at(x, y));
                        x = std::max(x, to);
                    }
                    unchangedUpTo(w);
                    // FAIL() only leaves the lambda, so a fatal failure is checked after each row
                    // to stop the check.
                    if (HasFatalFailure()) return;
                }
                // The full render starts from the same zeroed buffer every time, not from the
                // previous step's picture.
                std::fill(full.pixels.begin(), full.pixels.end(), uint8_t{0});
                render(ov, full);
                ASSERT_TRUE(window.pixels == full.pixels) << what;
            };

            ASSERT_NO_FATAL_FAILURE(paintAndCheck(true, "first paint"));
            for (int step = 0; step < 120 && !ov.done; ++step) {
                const overlayEvent e = randomEvent(rng, ov, s.loupe);
                const std::string what = "step " + std::to_string(step) + " kind " +
                                         std::to_string(static_cast<int>(e.kind)) + " at " + std::to_string(e.p.x) +
                                         "," + std::to_string(e.p.y);
                const bool repaint = handleEvent(ov, e);
                // A pointer warp asked for by an arrow key is cleared after each event, so it does
                // not carry into the next step's state.
                ov.movePointer.reset();
                // A finished overlay gets no further paint, so the check stops there.
                if (ov.done) break;  // the window closes without another picture
                ASSERT_NO_FATAL_FAILURE(paintAndCheck(repaint, what));
            }
        }
    }
}

TEST_F(OverlayTest, FirstPaintCoversTheWindowAndSmallMovesRepaintLittle) {
    const RgbaImage picture = randomPicture(640, 400, 3);
    overlay ov = newOverlay({{0, 0}, {640, 400}}, {{{0, 0}, {640, 400}}}, "Select an area", &picture);
    overlayPainter painter;
    RgbaImage img(640, 400);
    // The first paint must report the whole image, and a second paint with nothing changed must
    // report nothing.
    EXPECT_EQ(painter.paint(ov, img), std::vector<Rect>{imageRect(img)});
    EXPECT_TRUE(painter.paint(ov, img).empty());
    handleEvent(ov, down(20, 20));
    painter.paint(ov, img);
    handleEvent(ov, move(600, 380));
    painter.paint(ov, img);
    auto area = [](const std::vector<Rect>& rs) {
        int64_t a = 0;
        for (const Rect& r : rs) a += int64_t(r.width()) * r.height();
        return a;
    };
    const int64_t whole = 640 * 400;
    handleEvent(ov, move(603, 382));
    // After a drag over most of the screen, a move of (3, 2) and a tick must each repaint less
    // than a tenth of the 256,000 pixels, that is under 25,600.
    EXPECT_LT(area(painter.paint(ov, img)), whole / 10) << "a move of a few pixels";
    handleEvent(ov, kTick);
    EXPECT_LT(area(painter.paint(ov, img)), whole / 10) << "a tick";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
