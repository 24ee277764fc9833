#include "app/screenshot_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_files.h"
#include "core/utf8_path.h"
#include "support/capture_home.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using Kind = platform::OverlayEvent::Kind;
using testing::FakeBackend;
using testing::FakeTray;
using testing::TempDir;
using testing::writeFile;

// The command with the tray and the region memory it shares, as the
// program wires them, and nothing else of the program: what it delivers,
// the warm-up events and the error boxes are only recorded.
class ScreenshotCommandTest : public ::testing::Test {
protected:
    ScreenshotCommandTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        settings(R"({"language":"en"})");
        backend.fakeScreens.showGradient(800, 600);
    }

    void settings(const std::string& json) { writeFile(dir.path() / "config" / "Mivra" / "settings.json", json); }

    void drag(Point a, Point b) {
        backend.fakeLayered.overlayEvents = {{Kind::LeftDown, a}, {Kind::MouseMove, b}, {Kind::LeftUp, b}};
    }

    // Builds the command and shows the tray whose items start it, then runs
    // `script` as the first step of the loop, and what it posted after.
    void run(std::function<void()> script) {
        ASSERT_NO_FATAL_FAILURE(home.build(backend, std::move(script)));
        cmd = std::make_unique<ScreenshotCommand>(home.needs(
            backend, [this](WarmEvent e) { warmEvents.push_back(e); },
            [this](const std::string& path) { delivered.push_back(path); },
            [this](const std::string& message) { errors.push_back(message); }));
        TrayActions actions;
        actions.screenshot = [this] { cmd->Take(); };
        actions.lastRegion = [this] { cmd->TakeLastRegion(); };
        actions.wholeScreen = [this] { cmd->TakeWholeScreen(); };
        actions.timer = [this] { cmd->ToggleTimer(); };
        actions.buttonDown = [this](platform::MouseButton b) {
            if (b == platform::MouseButton::Left) cmd->Pressed();
        };
        ASSERT_NO_FATAL_FAILURE(home.run(std::move(actions)));
        // The countdown's ticks still under way find nobody.
        cmd->StopTimer();
    }

    FakeTray::Action& item(FakeTray::Command c) { return backend.tray->command(c); }

    TempDir dir;
    FakeBackend backend;
    testing::CaptureHome home;
    std::unique_ptr<ScreenshotCommand> cmd;
    std::vector<WarmEvent> warmEvents;
    std::vector<std::string> delivered;
    std::vector<std::string> errors;
};

TEST_F(ScreenshotCommandTest, ASelectionIsCutFromTheFrozenPictureAndDelivered) {
    drag({100, 50}, {140, 80});
    run([&] { item(FakeTray::kScreenshot).triggered(); });
    ASSERT_EQ(delivered.size(), 1u);
    auto saved = LoadImage(utf8ToPath(delivered[0]));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 40);
    EXPECT_EQ(saved->height, 30);
    EXPECT_EQ(saved->at(0, 0)[0], 100);
    EXPECT_EQ(saved->at(0, 0)[1], 50);
    EXPECT_EQ(utf8ToPath(delivered[0]).parent_path(), dir.path() / "home" / "Documents" / "Mivra");
    EXPECT_EQ(backend.fakeClipboard.images.size(), 1u);
    // The web engine may start while the user picks, and learns when that ended.
    EXPECT_THAT(warmEvents, ElementsAre(WarmEvent::SelectionShown, WarmEvent::SelectionEnded));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenshotCommandTest, LastRegionTakesTheSameRectangleAgainWithoutTheOverlay) {
    drag({100, 50}, {140, 80});
    run([&] {
        EXPECT_FALSE(item(FakeTray::kLastRegion).enabled) << "nothing to repeat yet";
        cmd->TakeLastRegion();
        EXPECT_TRUE(backend.fakeScreens.captured.empty());
        EXPECT_TRUE(warmEvents.empty()) << "no results window follows";

        item(FakeTray::kScreenshot).triggered();
        EXPECT_TRUE(item(FakeTray::kLastRegion).enabled);
        // No overlay events are left: an overlay now would choose nothing.
        backend.fakeLayered.overlayEvents.clear();
        backend.fakeScreens.screen.at(100, 50)[2] = 99;  // the screen changed since
        item(FakeTray::kLastRegion).triggered();
    });
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(backend.fakeScreens.captured.back(), rectXYWH(100, 50, 40, 30));
    auto again = LoadImage(utf8ToPath(delivered[1]));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 40);
    EXPECT_EQ(again->height, 30);
    EXPECT_EQ(again->at(0, 0)[2], 99) << "taken from the screen now, not from the old picture";
    EXPECT_EQ(backend.fakeClipboard.images.size(), 2u);
    EXPECT_THAT(warmEvents,
                ElementsAre(WarmEvent::SelectionShown, WarmEvent::SelectionEnded, WarmEvent::CaptureStarted));
}

TEST_F(ScreenshotCommandTest, LastRegionIsForgottenWhenTheScreensChange) {
    const struct {
        const char* name;
        std::function<void(testing::FakeScreens&)> change;
    } cases[] = {
        {"a larger virtual screen", [](testing::FakeScreens& s) { s.virtualScreen = rectXYWH(0, 0, 1920, 1080); }},
        {"monitors split differently",
         [](testing::FakeScreens& s) {
             s.monitors = {rectXYWH(0, 0, 400, 600), rectXYWH(400, 0, 400, 600)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.fakeScreens.virtualScreen = rectXYWH(0, 0, 800, 600);
        backend.fakeScreens.monitors.clear();
        backend.fakeScreens.captured.clear();
        delivered.clear();
        drag({100, 50}, {140, 80});
        run([&] {
            cmd->Take();
            c.change(backend.fakeScreens);
            cmd->TakeLastRegion();
            EXPECT_FALSE(item(FakeTray::kLastRegion).enabled);
            // Back as it was: the rectangle stays forgotten.
            backend.fakeScreens.virtualScreen = rectXYWH(0, 0, 800, 600);
            backend.fakeScreens.monitors.clear();
            cmd->TakeLastRegion();
        });
        EXPECT_EQ(delivered.size(), 1u);
        EXPECT_EQ(backend.fakeScreens.captured.size(), 1u) << "only the first screenshot's grab";
    }
}

TEST_F(ScreenshotCommandTest, WholeScreenIsEveryScreenWithoutTheOverlay) {
    run([&] { item(FakeTray::kWholeScreen).triggered(); });
    ASSERT_EQ(delivered.size(), 1u);
    auto whole = LoadImage(utf8ToPath(delivered[0]));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 800);
    EXPECT_EQ(whole->height, 600);
    EXPECT_EQ(whole->at(799, 599)[0], static_cast<uint8_t>(799));
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
    EXPECT_FALSE(item(FakeTray::kLastRegion).enabled) << "no rectangle was selected";
    // Its results window's engine starts while the picture is saved.
    EXPECT_THAT(warmEvents, ElementsAre(WarmEvent::CaptureStarted));
}

// The countdown's own steps are Countdown's table; here what the user sees
// of it and what cancels it. No test waits for a tick.
TEST_F(ScreenshotCommandTest, TheTimerCountsInTheTooltipAndAPressCancelsIt) {
    settings(R"({"language":"en","timerSeconds":10})");
    drag({100, 50}, {140, 80});
    std::string idle;
    run([&] {
        auto& timer = item(FakeTray::kTimer);
        EXPECT_EQ(timer.text, "Screenshot in 10 s");
        idle = backend.tray->tooltip;
        timer.triggered();
        EXPECT_EQ(backend.tray->tooltip, "Screenshot in 10 s\u2026");
        EXPECT_EQ(timer.text, "Cancel the timer");
        // A press of the screenshot hotkey ends it: no overlay, the tooltip
        // and item as before.
        cmd->Pressed();
        EXPECT_EQ(backend.tray->tooltip, idle);
        EXPECT_EQ(timer.text, "Screenshot in 10 s");
        // The item again cancels too; a left click on the icon as well.
        timer.triggered();
        timer.triggered();
        EXPECT_EQ(backend.tray->tooltip, idle);
        timer.triggered();
        backend.tray->buttonDown(platform::MouseButton::Left);
        EXPECT_EQ(backend.tray->tooltip, idle);
        EXPECT_TRUE(backend.fakeScreens.captured.empty());
        EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
        // A tooltip set meanwhile (a recording's) comes back after a countdown.
        home.tray->ShowTip(TrayTip::recording);
        const std::string recording = backend.tray->tooltip;
        timer.triggered();
        EXPECT_NE(backend.tray->tooltip, recording);
        cmd->Pressed();
        EXPECT_EQ(backend.tray->tooltip, recording);
        // Without a countdown a press is a screenshot.
        cmd->Pressed();
    });
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(backend.fakeScreens.captured.size(), 1u);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
