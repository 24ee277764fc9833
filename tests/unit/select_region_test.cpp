/*
 * Checks SelectRegion, the modal overlay for picking a screen rectangle. It is given fake screens
 * and a fake window factory whose overlay window replays a scripted list of events. The fake
 * window copies each blitted dirty rectangle into a buffer the size of the whole window, so after
 * a run that buffer holds what the user would have seen. Tests compare the buffer with
 * expectedPicture, which feeds the same events directly to the overlay model and renders it whole;
 * a match shows that the partial blits add up to the full picture. SetUp describes a 700×300
 * virtual screen from (-300,-50) to (400,250).
 */
#include "app/select_region.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "core/overlay_font.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using Kind = platform::OverlayEvent::Kind;

// The key and shift fields are left at their defaults.
platform::OverlayEvent ev(Kind kind, int x = 0, int y = 0) { return {kind, {x, y}}; }

class FakeScreens : public platform::Screens {
public:
    Rect bounds;
    std::vector<Rect> displays;
    // Only the two bounds members vary per test; the other overrides return fixed values.
    Rect VirtualScreenBounds() override { return bounds; }
    std::vector<Rect> DisplayBounds() override { return displays; }
    int MaxRefreshRate() override { return 60; }
    Result<RgbaImage> CaptureRegion(const Rect&) override { return Error{"not in tests"}; }
    std::vector<stackedWindow> TopLevelWindows() override { return {}; }
    std::vector<std::string> FFmpegScreenInput(const Rect&, int, int, int64_t) override { return {}; }
};

// What the window has shown: a buffer that takes only the reported pixels.
struct windowRecord {
    Rect bounds;
    // Holds the dirty rectangles in blit order; tests check the first one.
    std::vector<Rect> blits;
    RgbaImage shown;
    // This count includes the event whose handler call ended the loop.
    int eventsDelivered = 0;
    // Set by the window's destructor, so tests can see that SelectRegion released the window.
    bool destroyed = false;
    std::vector<Point> pointerMoves;
};

// Replays its script through the handler until the handler says the user
// has decided or the script ends (as when the loop is told to quit).
class FakeOverlayWindow : public platform::OverlayWindow {
public:
    FakeOverlayWindow(windowRecord& rec, std::vector<platform::OverlayEvent> script)
        : rec_(rec), script_(std::move(script)) {}
    ~FakeOverlayWindow() override { rec_.destroyed = true; }

    void Blit(const RgbaImage& image, const Rect& dirty) override {
        // Every blit must pass an image of the whole window, not just the dirty part.
        ASSERT_EQ(image.width, rec_.bounds.width());
        ASSERT_EQ(image.height, rec_.bounds.height());
        // The buffer is allocated on the first blit; pixels never reported afterwards keep the
        // values from that allocation.
        if (rec_.shown.empty()) rec_.shown = RgbaImage(image.width, image.height);
        rec_.blits.push_back(dirty);
        // The dirty rectangle is clipped to the image before the row-by-row copy, so an oversized
        // rectangle cannot write past the buffer.
        const Rect r = dirty.intersect({{0, 0}, {image.width, image.height}});
        for (int y = r.min.y; y < r.max.y; ++y) {
            std::copy(image.at(r.min.x, y), image.at(r.max.x, y), rec_.shown.at(r.min.x, y));
        }
    }

    void MovePointer(Point p) override { rec_.pointerMoves.push_back(p); }
    // Returns as soon as the handler returns true. Otherwise it returns when the script runs out,
    // which is how a test stands for the event loop being told to quit.
    void RunModal(const std::function<bool(const platform::OverlayEvent&)>& handler) override {
        for (const platform::OverlayEvent& e : script_) {
            ++rec_.eventsDelivered;
            if (handler(e)) return;
        }
    }

private:
    windowRecord& rec_;
    std::vector<platform::OverlayEvent> script_;
};

// Only overlay windows are supported. The script is copied when a window is created, so it must be
// set before SelectRegion runs. The record is shared with the window, which then writes its bounds
// and drawing into it.
class FakeLayeredWindows : public platform::LayeredWindows {
public:
    bool fails = false;
    std::vector<platform::OverlayEvent> script;
    windowRecord record;
    int created = 0;

    Result<std::unique_ptr<platform::LayeredCanvas>> NewLayeredCanvas(const Rect&) override {
        return Error{"not in tests"};
    }
    Result<std::unique_ptr<platform::OverlayWindow>> NewOverlayWindow(const Rect& bounds) override {
        // created counts every attempt, including those that fail.
        ++created;
        if (fails) return Error{"no window"};
        record.bounds = bounds;
        return std::unique_ptr<platform::OverlayWindow>(new FakeOverlayWindow(record, script));
    }
    Result<std::unique_ptr<platform::ControlBarWindow>> NewControlBarWindow(const Rect&, const Rect&,
                                                                            platform::ControlBarHandler) override {
        return Error{"not in tests"};
    }
};

RgbaImage randomPicture(int w, int h) {
    // The fixed seed makes the frozen picture the same on every run, so expected and shown pixels
    // can be compared.
    std::mt19937 rng(11);
    RgbaImage img(w, h);
    // Every fourth byte is alpha and is kept opaque; the colour bytes are random.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
    return img;
}

class SelectRegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The primary monitor sits at the origin and a second one sits to its left and 50 px
        // higher; together they fill the virtual bounds.
        screens.bounds = {{-300, -50}, {400, 250}};
        screens.displays = {{{0, 0}, {400, 250}}, {{-300, -50}, {0, 200}}};
    }

    // The picture the overlay should show for this state, drawn whole.
    RgbaImage expectedPicture(const std::vector<platform::OverlayEvent>& events, const RgbaImage* frozen,
                              bool loupe = false) {
        overlay ov = newOverlay(screens.bounds, screens.displays, "Select", frozen);
        ov.loupe = loupe;
        // The platform kind is converted to the overlay's kind with a plain cast, so the two enums
        // must list their kinds in the same order.
        for (const auto& e : events) handleEvent(ov, {static_cast<overlayEvent::Kind>(e.kind), e.p, e.key, e.shift});
        RgbaImage img(ov.w, ov.h);
        render(ov, img);
        return img;
    }

    FakeScreens screens;
    FakeLayeredWindows windows;
};

TEST_F(SelectRegionTest, ReturnsTheDraggedRectangleInVirtualScreenCoordinates) {
    const RgbaImage frozen = randomPicture(700, 300);
    const std::vector<platform::OverlayEvent> drag = {ev(Kind::MouseMove, 5, 5),    ev(Kind::LeftDown, 10, 10),
                                                      ev(Kind::MouseMove, 50, 30),  ev(Kind::Timer),
                                                      ev(Kind::MouseMove, 108, 61), ev(Kind::Timer),
                                                      ev(Kind::MouseMove, 110, 60)};
    windows.script = drag;
    // The LeftUp ends the selection, so the handler returns true there; the move after it tests
    // that later events are not delivered.
    windows.script.push_back(ev(Kind::LeftUp, 110, 60));
    windows.script.push_back(ev(Kind::MouseMove, 200, 200));  // never reached

    const Selection s = SelectRegion(screens, windows, "Select", &frozen);

    EXPECT_TRUE(s.ok);
    // The drag runs from (10,10) to (110,60) in window coordinates. Adding the virtual origin
    // (-300,-50) gives (-290,-40) to (-190,10).
    EXPECT_EQ(s.rect, (Rect{{-290, -40}, {-190, 10}}));  // on the monitor left of and above the primary
    EXPECT_EQ(windows.record.bounds, screens.bounds);
    // Seven drag events plus the LeftUp make eight; the final move is never delivered.
    EXPECT_EQ(windows.record.eventsDelivered, 8);
    EXPECT_TRUE(windows.record.destroyed);
    ASSERT_FALSE(windows.record.blits.empty());
    // The first blit covers the whole 700×300 window.
    EXPECT_EQ(windows.record.blits.front(), (Rect{{0, 0}, {700, 300}}));
    EXPECT_EQ(windows.record.shown.pixels, expectedPicture(drag, &frozen).pixels);
}

TEST_F(SelectRegionTest, AClickPicksTheWindowSeenOnScreenAndArrowsMoveTheRealPointer) {
    // Topmost first: a window hidden from the user (minimised) lies above the
    // one under the click and must not catch it; the one below reaches past
    // the left monitor's bottom edge into the gap and is cut there.
    stackedWindow minimised{rectXYWH(-250, 0, 100, 100)};
    minimised.visible = false;
    // In virtual coordinates this spans (-200,20) to (-100,210). The click at window (110,100)
    // becomes (-190,50), which lies inside both this window and the invisible one.
    stackedWindow framed{rectXYWH(-200, 20, 100, 190)};
    framed.frame = {2, 2, 20, 2};
    // Shift+Right from (100,100) moves the real pointer to (110,100), 10 px to the right, and the
    // click lands at that point.
    windows.script = {ev(Kind::MouseMove, 100, 100),
                      {Kind::Key, {}, OverlayKey::Right, true},
                      ev(Kind::LeftDown, 110, 100),
                      ev(Kind::LeftUp, 110, 100)};

    const Selection s = SelectRegion(screens, windows, "Select", nullptr, {minimised, framed});

    EXPECT_TRUE(s.ok);
    // The result is the window's rectangle grown by its frame: 2 px on the left and right and 20
    // px at the top, giving y 0. Its bottom would reach 212 but is cut to 200, the left monitor's
    // bottom edge.
    EXPECT_EQ(s.rect, (Rect{{-202, 0}, {-98, 200}}));
    EXPECT_EQ(windows.record.pointerMoves, (std::vector<Point>{{110, 100}}));
}

TEST_F(SelectRegionTest, LiveModeShowsTheDesktopThroughTheSelection) {
    const std::vector<platform::OverlayEvent> drag = {ev(Kind::LeftDown, 400, 100), ev(Kind::MouseMove, 650, 290)};
    windows.script = drag;
    windows.script.push_back(ev(Kind::KeyEscape));

    const Selection s = SelectRegion(screens, windows, "Select", nullptr);

    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.rect.empty());
    const RgbaImage& shown = windows.record.shown;
    // With no frozen picture, the overlay draws only a veil and the selection.
    EXPECT_EQ(shown.pixels, expectedPicture(drag, nullptr).pixels);
    const uint8_t* inside = shown.at(420, 280);
    // A pixel inside the dragged area, (400,100) to (650,290), is fully transparent, so the live
    // desktop shows through.
    EXPECT_EQ(std::vector<uint8_t>(inside, inside + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    const uint8_t* outside = shown.at(10, 10);
    // A pixel outside the selection carries the veil: black with alpha 120.
    EXPECT_EQ(std::vector<uint8_t>(outside, outside + 4), (std::vector<uint8_t>{0, 0, 0, 120}));
}

TEST_F(SelectRegionTest, TheLoupeFollowsThePointerAndItsChoiceComesBackWhateverTheOutcome) {
    const RgbaImage frozen = randomPicture(700, 300);
    // The Loupe key toggles the magnifier.
    const platform::OverlayEvent m{Kind::Key, {}, OverlayKey::Loupe};
    const std::vector<platform::OverlayEvent> shownThenHidden = {ev(Kind::MouseMove, 5, 5),
                                                                 ev(Kind::MouseMove, 60, 40),
                                                                 ev(Kind::LeftDown, 60, 40),
                                                                 ev(Kind::MouseMove, 90, 70),
                                                                 ev(Kind::Timer),
                                                                 m,
                                                                 ev(Kind::MouseMove, 95, 75)};
    // loupe is the starting choice passed in; loupeAfter is the value Selection must report back.
    // The value after an M press comes back whether the user cancels or chooses. With no frozen
    // picture, M leaves the choice unchanged.
    const struct {
        const char* name;
        std::vector<platform::OverlayEvent> script;
        const RgbaImage* frozen;
        bool loupe;
        platform::OverlayEvent end;
        bool ok, loupeAfter;
    } cases[] = {
        {"hidden by M, then cancelled", shownThenHidden, &frozen, true, ev(Kind::KeyEscape), false, false},
        {"hidden by M, then chosen", shownThenHidden, &frozen, true, ev(Kind::LeftUp, 95, 75), true, false},
        {"shown by M",
         {ev(Kind::MouseMove, 350, 150), m, ev(Kind::MouseMove, 352, 151)},
         &frozen,
         false,
         ev(Kind::RightDown),
         false,
         true},
        {"kept as it was",
         {ev(Kind::MouseMove, 650, 280), ev(Kind::MouseMove, 10, 290)},
         &frozen,
         true,
         ev(Kind::KeyEscape),
         false,
         true},
        {"live mode leaves the choice alone",
         {ev(Kind::MouseMove, 350, 150), m},
         nullptr,
         true,
         ev(Kind::KeyEscape),
         false,
         true},
    };
    for (const auto& c : cases) {
        FakeLayeredWindows w;
        w.script = c.script;
        w.script.push_back(c.end);
        // The last argument passes each case's starting magnifier choice.
        const Selection s = SelectRegion(screens, w, "Select", c.frozen, {}, nullptr, c.loupe);
        EXPECT_EQ(s.ok, c.ok) << c.name;
        EXPECT_EQ(s.loupe, c.loupeAfter) << c.name;
        // The shown picture must match a whole render of the same events, with the loupe drawn or
        // not according to the current choice.
        EXPECT_TRUE(w.record.shown.pixels == expectedPicture(c.script, c.frozen, c.loupe).pixels) << c.name;
    }
    FakeLayeredWindows none;
    none.fails = true;
    // If no window can be made, the starting choice comes back unchanged.
    EXPECT_TRUE(SelectRegion(screens, none, "Select", &frozen, {}, nullptr, true).loupe) << "no window";
}

TEST_F(SelectRegionTest, NotOkWithoutADecision) {
    const struct {
        const char* name;
        std::vector<platform::OverlayEvent> script;
        bool windowFails;
    } cases[] = {
        {"no window", {}, true},
        {"Esc", {ev(Kind::LeftDown, 10, 10), ev(Kind::MouseMove, 90, 90), ev(Kind::KeyEscape)}, false},
        {"right click", {ev(Kind::LeftDown, 10, 10), ev(Kind::MouseMove, 90, 90), ev(Kind::RightDown)}, false},
        {"the loop quits during a drag", {ev(Kind::LeftDown, 10, 10), ev(Kind::MouseMove, 90, 90)}, false},
    };
    // Every one of these ends without a decision. SelectRegion tries to create a window exactly
    // once, and returns not ok with an empty rectangle. When creation fails, nothing is drawn.
    for (const auto& c : cases) {
        FakeLayeredWindows w;
        w.fails = c.windowFails;
        w.script = c.script;
        const Selection s = SelectRegion(screens, w, "Select", nullptr);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_EQ(s.rect, Rect{}) << c.name;
        EXPECT_EQ(w.created, 1) << c.name;
        if (c.windowFails) {
            EXPECT_TRUE(w.record.blits.empty()) << c.name;
        }
    }
}

TEST_F(SelectRegionTest, RefusedDragBringsTheHintBackAndANewDragCounts) {
    // The release at (12,210) is refused. The overlay then goes back to its waiting picture, and
    // since the handler returns false, the loop keeps running.
    const std::vector<platform::OverlayEvent> refused = {ev(Kind::LeftDown, 10, 10), ev(Kind::MouseMove, 12, 100),
                                                         ev(Kind::LeftUp, 12, 210)};
    windows.script = refused;
    EXPECT_FALSE(SelectRegion(screens, windows, "Select", nullptr).ok);
    EXPECT_EQ(windows.record.shown.pixels, expectedPicture({}, nullptr).pixels) << "back to the waiting picture";

    FakeLayeredWindows again;
    again.script = refused;
    again.script.push_back(ev(Kind::LeftDown, 300, 60));
    again.script.push_back(ev(Kind::LeftUp, 303, 63));
    const Selection s = SelectRegion(screens, again, "Select", nullptr);
    EXPECT_TRUE(s.ok);
    // The later drag from window (300,60) to (303,63), plus the origin (-300,-50), gives (0,10) to
    // (3,13).
    EXPECT_EQ(s.rect, (Rect{{0, 10}, {3, 13}}));
}

// The font is loaded by SelectRegion itself, before anything is drawn.
TEST_F(SelectRegionTest, LoadsTheFontForItsTexts) {
    // The font is released first, so any text drawn must come from SelectRegion loading it again.
    releaseOverlayFont();
    windows.script = {ev(Kind::KeyEscape)};
    (void)SelectRegion(screens, windows, "Select", nullptr);
    EXPECT_GT(measureText("Select"), 0);
    RgbaImage veil(700, 300);
    // This builds the veil on its own: every pixel has zero colour and alpha 120. A shown picture
    // equal to it would mean no text was drawn.
    for (size_t i = 3; i < veil.pixels.size(); i += 4) veil.pixels[i] = 120;
    EXPECT_NE(windows.record.shown.pixels, veil.pixels) << "the hint is drawn";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
