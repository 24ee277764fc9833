/*
 * Drives RunMain against a FakeBackend that logs every call start-up makes, with the
 * configuration, home and temporary folders placed in a fresh TempDir. Each test either scripts
 * the event loop through loopScript, usually ending it by triggering the tray menu's last action,
 * or makes one backend step fail and checks the exit code. The checks cover the order of start-up
 * and shutdown, and how stored settings shape hotkeys, autostart and menu texts. They also cover
 * where icons are written, how a link planted there is handled, and the early exit of a second
 * instance.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBackend;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

// Each test gets its own temporary tree, so a settings file written by one test never reaches
// another.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        // All three folders point inside the temporary tree; tests build paths such as
        // config/Mivra/settings.json and tmp/Mivra/tray.ico under them.
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
    }
    // Clicks the tray's last menu action, which quits.
    void quitFromMenu() {
        // The last entry in actions is the quit item, as the menu order in the first test shows,
        // so triggering it ends RunMain with a normal shutdown.
        backend.loopScript = [this] { backend.tray->actions.back().triggered(); };
    }

    // Members are destroyed in reverse order, so backend goes before the tree is removed.
    TempDir dir;
    FakeBackend backend;
};

// The whole event log is compared, so any added, dropped or reordered step fails this test.
TEST_F(StartupTest, PrimaryStartsInOrderAndQuitsCleanly) {
    quitFromMenu();
    EXPECT_EQ(RunMain(backend, {}), 0);
    std::vector<std::string> want = {"instance",   "folders",     "loadIconFile tray.ico",
                                     "mainWindow", "tray.create", "tray.picture file:tray.ico",
                                     "tray.show"};
    // screenshot, record, last region, whole screen, timer | history | settings | quit
    for (const char* e : {"tray.action", "tray.action", "tray.action", "tray.action", "tray.action", "tray.separator",
                          "tray.action", "tray.separator", "tray.action", "tray.separator", "tray.action"}) {
        // Eight actions and three separators in all, grouped as the comment above lists them.
        want.push_back(e);
    }
    // With no settings file the hotkeys get their defaults, and autostart is still applied, as
    // off.
    for (const char* e : {"hotkeys.new Ctrl+Shift+S | Ctrl+Shift+V", "hotkeys.start", "autostart off"}) {
        want.push_back(e);
    }
    // The tray is removed after the loop returns and before loop.quit is logged; the instance
    // marker is released last.
    for (const char* e : {"loop.run", "tray.remove", "loop.quit", "loop.end", "marker.release"}) want.push_back(e);
    EXPECT_THAT(backend.log.events, ElementsAreArray(want));
}

TEST_F(StartupTest, HotkeysAndAutostartFollowTheStoredSettings) {
    // The video hotkey is stored in a loose spelling; the logged registration shows it is passed
    // through as written.
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"autostart":true,"hotkeyScreenshot":"Alt+F1","hotkeyVideo":"ctrl + shift + r"})");
    backend.fakeAutostart.fails = true;  // a failure does not stop start-up
    quitFromMenu();
    EXPECT_EQ(RunMain(backend, {}), 0);
    // Returns end() for a missing event, so the EXPECT_LT below also fails if "autostart on" never
    // appears.
    auto at = [&](const char* e) { return std::find(backend.log.events.begin(), backend.log.events.end(), e); };
    EXPECT_NE(at("hotkeys.new Alt+F1 | ctrl + shift + r"), backend.log.events.end());
    // Autostart is applied from the settings before the loop starts, although the fake reports the
    // call as failed.
    EXPECT_LT(at("autostart on"), at("loop.run"));
}

// The callbacks run inside the loop script, and the log length is compared around them: they may
// only queue work, not call the backend at once.
TEST_F(StartupTest, HotkeyCallbacksOnlyPostToTheUiThread) {
    size_t before = 0, after = 0;
    backend.loopScript = [&] {
        before = backend.log.events.size();
        backend.hotkeyCallbacks.OnScreenshot();
        backend.hotkeyCallbacks.OnVideo();
        after = backend.log.events.size();
        backend.tray->actions.back().triggered();
    };
    ASSERT_EQ(RunMain(backend, {}), 0);
    // Equal sizes mean neither callback made a backend call while it ran.
    EXPECT_EQ(after, before);
}

TEST_F(StartupTest, IconsAreWrittenToTheTemporaryFolder) {
    quitFromMenu();
    ASSERT_EQ(RunMain(backend, {}), 0);
    // Icons go under a Mivra subfolder of the temporary folder; the tray icon is not empty and
    // app.ico has the same bytes.
    std::string tray = readFile(dir.path() / "tmp" / "Mivra" / "tray.ico");
    EXPECT_FALSE(tray.empty());
    EXPECT_EQ(tray, readFile(dir.path() / "tmp" / "Mivra" / "app.ico"));
}

TEST_F(StartupTest, UnwritableTemporaryFolderLeavesTheTrayWithoutPicture) {
    // A regular file where the temporary folder should be makes creating tmp/Mivra fail, so no
    // icon can be written.
    writeFile(dir.path() / "tmp", "a file, not a folder");
    size_t actions = 0;
    backend.loopScript = [&] {
        actions = backend.tray->actions.size();
        backend.tray->actions.back().triggered();
    };
    // Start-up still succeeds, but no icon is loaded and nothing gets a picture.
    EXPECT_EQ(RunMain(backend, {}), 0);
    for (const std::string& e : backend.log.events) {
        EXPECT_EQ(e.find("loadIconFile"), std::string::npos);
        EXPECT_EQ(e.find("tray.picture"), std::string::npos);
    }
    EXPECT_EQ(actions, 8u);  // the menu works without pictures
}

TEST_F(StartupTest, SecondInstanceExitsAtOnceAndTouchesNothing) {
    backend.otherInstance = true;
    EXPECT_EQ(RunMain(backend, {}), 0);
    // The instance check is the only backend call, and the temporary folder is never created.
    EXPECT_THAT(backend.log.events, ElementsAre("instance"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp"));
}

// Each case breaks one step start-up cannot do without.
TEST_F(StartupTest, FailuresEndWithExitCodeOne) {
    struct Case {
        const char* name;
        std::function<void(FakeBackend&)> setup;
    };
    const Case cases[] = {
        {"no instance marker", [](FakeBackend& b) { b.instanceFails = true; }},
        {"no configuration folder", [](FakeBackend& b) { b.folders.config.reset(); }},
        {"no main window", [](FakeBackend& b) { b.mainWindowFails = true; }},
        {"no notification icon", [](FakeBackend& b) { b.trayFails = true; }},
    };
    for (const Case& c : cases) {
        FakeBackend b;
        // A fresh backend per case keeps one case's failure flag out of the next, while the
        // folders still point into this test's tree.
        b.folders = backend.folders;
        c.setup(b);
        EXPECT_EQ(RunMain(b, {}), 1) << c.name;
        // No loop.run event shows that start-up stopped before the loop, not that it ran and quit.
        EXPECT_EQ(std::count(b.log.events.begin(), b.log.events.end(), "loop.run"), 0) << c.name;
    }
}

// A symbolic link planted at the icon's path must be replaced by a regular file; writing through
// it would overwrite victim.txt.
TEST_F(StartupTest, IconsReplacePlantedLinksWithoutFollowingThem) {
    const fs::path temp = dir.path() / "linked";
    fs::create_directories(temp / "Mivra");
    writeFile(dir.path() / "victim.txt", "precious");
    std::error_code ec;
    fs::create_symlink(dir.path() / "victim.txt", temp / "Mivra" / "tray.ico", ec);
    // The system may refuse to create symbolic links, so the test is skipped there rather than
    // failed.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    // Called directly with the temporary folder, without RunMain.
    IconPaths icons = extractIcons(temp);
    EXPECT_EQ(readFile(dir.path() / "victim.txt"), "precious");
    ASSERT_FALSE(icons.tray.empty());
    // symlink_status does not follow links, so a regular file here proves the link itself was
    // replaced.
    EXPECT_EQ(fs::symlink_status(temp / "Mivra" / "tray.ico").type(), fs::file_type::regular);
    auto tray = EmbeddedFile("files/tray.ico");
    ASSERT_TRUE(tray);
    EXPECT_EQ(readFile(temp / "Mivra" / "tray.ico"), std::string(tray->begin(), tray->end()));
    // Only the two icon files remain; nothing else is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "Mivra"), fs::directory_iterator()), 2);
    // An empty folder path yields an empty tray path.
    EXPECT_EQ(extractIcons({}).tray, "");
}

// The JSON stops mid-object; the parse failure does not stop start-up, which still reaches a clean
// quit.
TEST_F(StartupTest, DamagedSettingsFileDoesNotStopStartUp) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", "{\"language\": ");
    quitFromMenu();
    EXPECT_EQ(RunMain(backend, {}), 0);
}

// Texts and pictures are read while the loop runs, after the menu is built; the tooltip is
// appended last, so the expected list ends with it.
TEST_F(StartupTest, MenuTextsFollowLanguageAndHotkeys) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","hotkeyScreenshot":"Alt+F1","hotkeyVideo":"ctrl + shift + r"})");
    std::vector<std::string> texts;
    std::vector<std::string> pictures;
    backend.loopScript = [&] {
        for (const auto& a : backend.tray->actions) {
            texts.push_back(a.text);
            pictures.push_back(a.picture);
        }
        texts.push_back(backend.tray->tooltip);
        backend.tray->actions.back().triggered();
    };
    ASSERT_EQ(RunMain(backend, {}), 0);
    // Each screenshot and video shortcut appears in brackets after its action text, spelled as
    // stored.
    EXPECT_THAT(texts, ElementsAre("Take screenshot (Alt+F1)", "Record video (ctrl + shift + r)", "Last region again",
                                   "Whole screen", "Screenshot in 3 s", "History", "Settings", "Quit",
                                   "Mivra \xE2\x80\x94 screenshots and screen recording"));
    // Every action carries a 16 by 16 image, in the fake's notation.
    for (const std::string& p : pictures) EXPECT_EQ(p, "image:16x16");
}

// The history command creates the documents folder if it is missing and asks the backend to open
// it.
TEST_F(StartupTest, HistoryCommandOpensTheCreatedFolder) {
    backend.loopScript = [this] {
        backend.tray->command(testing::FakeTray::kHistory).triggered();
        backend.tray->actions.back().triggered();
    };
    ASSERT_EQ(RunMain(backend, {}), 0);
    auto dirPath = dir.path() / "home" / "Documents" / "Mivra";
    // Exactly one open request, carrying the folder's full path.
    EXPECT_THAT(backend.opened, ElementsAre(dirPath.string()));
    EXPECT_TRUE(std::filesystem::is_directory(dirPath));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
