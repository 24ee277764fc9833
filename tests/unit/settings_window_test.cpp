#include "app/settings_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/settings_data.h"
#include "app/ui_gate.h"
#include "core/config.h"
#include "core/ffmpeg.h"
#include "core/i18n.h"
#include "core/system_naming.h"
#include "core/task_runner.h"
#include "support/app_loop.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"
#include "web/server.h"
#include "web/web_window.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBackend;
using testing::FakeWebPage;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(BuildFPSValues, CommonRatesUpToTheDisplayThenItsRateThenTheStoredOne) {
    struct Case {
        int refresh;
        int64_t stored;
        std::vector<int64_t> want;
    };
    const Case cases[] = {
        {60, 30, {15, 24, 30, 48, 60}},
        {75, 30, {15, 24, 30, 48, 60, 75}},
        {144, 25, {15, 24, 30, 48, 60, 90, 120, 144, 25}},
        {60, 50, {15, 24, 30, 48, 60, 50}},                        // listed last, not sorted in
        {0, 0, {15, 24, 30, 48, 60}},                              // unknown display rate counts as 60
        {240, 240, {15, 24, 30, 48, 60, 90, 120, 144, 165, 240}},  // the maximum only once
        {20, -5, {15, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(buildFPSValues(c.refresh, c.stored), ElementsAreArray(c.want)) << c.refresh << " Hz, " << c.stored;
    }
}

TEST(SettingsRecord, TravelsWithItsKeysAndComesBackStrictly) {
    Settings s;
    s.Language = "en";
    s.TimerSeconds = 10;
    s.HotkeyLastRegion = "Alt+F7";
    s.FPS = 48;
    s.MicDevice = "mic-1";
    s.PublishKind = "upload";
    s.PublishUrl = "https://up.test/";
    s.PublishHeaders = "Authorization: Bearer {token}";
    WebJson j = s;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys,
                ElementsAre("language", "autostart", "hotkeyScreenshot", "hotkeyVideo", "fps", "codec", "ffmpegPath",
                            "audio", "audioDevice", "mic", "micDevice", "profile", "publishKind", "publishFolder",
                            "publishLinkPrefix", "publishUrl", "publishMethod", "publishField", "publishHeaders",
                            "publishLinkFrom", "timerSeconds", "hotkeyWholeScreen", "hotkeyLastRegion"));
    Settings back;
    ASSERT_TRUE(DecodeJson(j, back));
    EXPECT_EQ(back, s);
    // A frame rate that is not whole is refused, not rounded.
    Settings bad;
    EXPECT_FALSE(DecodeJson(WebJson::parse(R"({"fps": 29.97})"), bad));
}

TEST(SystemNaming, AutostartTextNamesTheSystemItRunsOn) {
    for (const char* lang : {"en", "ru"}) {
        const std::string text = translate(lang, "settings.autostartRun");
        EXPECT_FALSE(text.empty());
        const auto& own = systemTexts();
        bool replaced =
            std::any_of(own.begin(), own.end(), [](const systemText& e) { return e.key == "settings.autostartRun"; });
        // Only where the table's text would be untrue is it replaced, and
        // then in both languages.
        EXPECT_EQ(text.find("Windows") == std::string::npos, replaced) << lang << ": " << text;
    }
    const executableDialog d = ffmpegPickDialog();
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].pattern, d.title);  // the executable's own name
}

// Reads what a reply script settled a page call with.
struct Reply {
    bool ok = false;
    WebJson value;
};

Reply parseReply(const std::string& script, int id) {
    const std::string head = "window.__mivraSettle && window.__mivraSettle(" + std::to_string(id) + ",";
    if (script.rfind(head, 0) != 0) return {};
    std::string rest = script.substr(head.size(), script.size() - head.size() - 1);
    bool ok = rest.rfind("true,", 0) == 0;
    rest = rest.substr(ok ? 5 : 6);
    return {ok, WebJson::parse(rest)};
}

// The page calls a binding; its reply.
Reply callPage(const std::shared_ptr<FakeWebPage>& page, int id, const std::string& method, WebJson params) {
    page->post(WebJson{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    for (const auto& e : page->evals) {
        if (Reply r = parseReply(e, id); r.ok || !r.value.is_null()) return r;
    }
    return {};
}

// A credential store in memory, or none at all (available = false).
class memorySecrets : public platform::SecretStore {
public:
    bool available = true;
    std::map<std::string, std::string, std::less<>> kept;
    bool Available() override { return available; }
    Result<std::string> Read(std::string_view name) override {
        if (!available) return Error{"no credential store"};
        auto it = kept.find(name);
        if (it == kept.end()) return Error{"not found"};
        return it->second;
    }
    Status Write(std::string_view name, std::string_view secret) override {
        if (!available) return Error{"no credential store"};
        kept[std::string(name)] = secret;
        return {};
    }
    Status Remove(std::string_view name) override {
        kept.erase(std::string(name));
        return {};
    }
};

// The settings window on its own, built as the App builds it but with the
// owners of the rest played by the test: what it asks of them (the hotkeys
// switched off and on, the engine's warm-up, the stored record handed on,
// the update attempt) is recorded, and is all the program outside it sees.
// The device listing and the publish test are queued, run when the test says.
class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
    }

    // Builds the window over the record stored by now, with `packaged` and
    // `secrets` as the test has set them; a window built before goes first.
    void build() {
        settings.reset();
        auto loaded = LoadConfig(backend.folders.config);
        ASSERT_TRUE(loaded);
        cfg = std::move(loaded).value();
        auto started = startWebServer("", std::nullopt);
        ASSERT_TRUE(started);
        web = std::move(started).value();
        settings = std::make_unique<SettingsWindow>(SettingsWindow::Deps{
            .backend = backend,
            .web = *web,
            .cfg = *cfg,
            .tasks = tasks,
            .appIconPath = "",
            .gate = gate,
            .warm =
                [this](WarmEvent e) { asked.push_back(e == WarmEvent::WindowOpened ? "warm opened" : "warm closed"); },
            .ffmpeg = std::make_shared<FFmpegProvider>(),
            .tempFolder = backend.folders.temp,
            .secrets = secrets,
            .packagedBuild = packaged,
            .startUpdate =
                [this](bool, std::shared_ptr<WebWindow> w) {
                    updateTarget = std::move(w);
                    return std::string("started");
                },
            .applyStored = [this](const Settings& s) { applied.push_back(s); },
            .setHotkeysEnabled = [this](bool on) { asked.push_back(on ? "hotkeys on" : "hotkeys off"); },
        });
    }

    // Builds the window, then runs `script` as the first step of the UI
    // thread's loop, and what was posted to it after.
    void run(std::function<void()> script) {
        ASSERT_NO_FATAL_FAILURE(build());
        backend.loopScript = std::move(script);
        auto made = backend.CreateMainWindow();
        ASSERT_TRUE(made);
        mw = std::move(made).value();
        gate->Open(*mw);
        mw->RunLoop();
        gate->Shut();
    }

    FakeWebPage& page() { return *backend.webPages.back(); }

    Reply call(const std::string& method, WebJson params = WebJson::array()) {
        return callPage(backend.webPages.back(), ++callID, method, std::move(params));
    }

    TempDir dir;
    FakeBackend backend;
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();
    std::unique_ptr<Config> cfg;
    std::unique_ptr<webServer> web;
    TaskRunner tasks{[this](std::function<void()> task) { queued.push_back(std::move(task)); }};
    // After the runner: a task never run is dropped before the runner waits for it.
    std::vector<std::function<void()>> queued;
    bool packaged = false;
    std::shared_ptr<platform::SecretStore> secrets;
    std::vector<std::string> asked;           // what the window asked of the others, in order
    std::vector<Settings> applied;            // what it handed on to be applied
    std::shared_ptr<WebWindow> updateTarget;  // the window the last update attempt reports to
    std::unique_ptr<platform::MainWindow> mw;
    int callID = 0;
    std::unique_ptr<SettingsWindow> settings;  // last: gone before anything it uses
};

TEST_F(SettingsWindowTest, OneWindowWhoseSaveHandsTheStoredRecordOnAndWhoseCloseReturnsToTheUIThread) {
    Settings sent = DefaultSettings();
    sent.Language = "en";
    sent.HotkeyScreenshot = "";  // the store puts the default in its place
    sent.Profile = "bogus";      // and this it resets
    sent.FPS = 48;
    run([&] {
        settings->Open();
        settings->Open();
        ASSERT_EQ(backend.webPages.size(), 1u);
        EXPECT_EQ(page().focused, 1);
        ASSERT_TRUE(settings->Window());

        EXPECT_TRUE(call("mivraSaveSettings", WebJson::array({WebJson(sent)})).ok);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0], cfg->Get());
        EXPECT_EQ(applied[0].HotkeyScreenshot, DefaultSettings().HotkeyScreenshot);
        EXPECT_EQ(applied[0].Profile, DefaultSettings().Profile);
        EXPECT_EQ(applied[0].FPS, 48);
        Settings onDisk;
        decodeSettings(readFile(dir.path() / "config" / "Mivra" / "settings.json"), onDisk);
        EXPECT_EQ(onDisk, applied[0]);

        // The update attempt reports to this page.
        EXPECT_EQ(call("mivraCheckUpdate", WebJson::array({true})).value, "started");
        EXPECT_EQ(updateTarget, settings->Window());
        updateTarget.reset();

        // Closed from the title bar: forgotten only once the UI thread has
        // the clean-up.
        EXPECT_TRUE(page().requestClose());
        EXPECT_TRUE(settings->Window());
        EXPECT_THAT(asked, ElementsAre("hotkeys off", "warm opened"));
    });
    EXPECT_FALSE(settings->Window());
    EXPECT_THAT(asked, ElementsAre("hotkeys off", "warm opened", "hotkeys on", "warm closed"));
    EXPECT_EQ(applied.size(), 1u);
}

// The package's build is updated by the package manager: its about record
// carries the note the view shows instead of the update button, in the
// current language; every other build offers the button and no note.
TEST_F(SettingsWindowTest, AboutRecordSaysWhetherThePackageManagerUpdates) {
    struct Case {
        bool packaged;
        std::string language;
        std::string note;  // empty: no "packaged" key
    };
    const std::vector<Case> cases = {
        {false, "ru", ""},
        {false, "en", ""},
        {true, "ru", "Установлено из пакета: обновления приходят через менеджер пакетов системы"},
        {true, "en", "Installed from a package: updates come with the system's package manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.packaged ? "package build, " : "other build, ") + c.language);
        packaged = c.packaged;
        backend.webPages.clear();
        run([&] {
            Settings s = cfg->Get();
            s.Language = c.language;
            settings->Apply(s);
            settings->Open();
            WebJson about = call("mivraAbout").value;
            EXPECT_EQ(about["update"], translate(c.language, "about.check"));
            if (c.note.empty()) {
                EXPECT_FALSE(about.contains("packaged")) << about.dump();
            } else {
                EXPECT_EQ(about["packaged"], c.note);
            }
            call("mivraClose");
        });
    }
}

TEST_F(SettingsWindowTest, MetadataFollowsTheCurrentLanguage) {
    ASSERT_NO_FATAL_FAILURE(build());
    WebJson ru = settings->Meta();
    EXPECT_EQ(ru["profiles"][0]["label"], "Скорость (больше размер)");
    EXPECT_EQ(ru["audioDevices"][0]["label"], "По умолчанию");
    Settings s = cfg->Get();
    s.Language = "en";
    settings->Apply(s);
    WebJson en = settings->Meta();
    EXPECT_EQ(en["profiles"][0]["label"], "Speed (larger file)");
    EXPECT_EQ(en["audioDevices"][0]["label"], "Default");
    EXPECT_EQ(WebJson(settings->About())["tagline"], "Screenshots and screen recording");
}

TEST_F(SettingsWindowTest, DevicesArePushedLaterFromABackgroundTask) {
    backend.fakeAudio.outputs = {{"out-1", "Speakers"}, {"out-2", "HDMI"}};
    backend.fakeAudio.inputs = {{"in-1", "Headset"}};
    run([&] {
        settings->Open();
        Reply r = call("mivraLoadAudioDevices");
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        ASSERT_EQ(queued.size(), 1u);
        const size_t evalsBefore = page().evals.size();
        queued[0]();
        ASSERT_EQ(page().evals.size(), evalsBefore + 1);
        EXPECT_EQ(page().evals.back(),
                  "window.mivraAudioDevices && window.mivraAudioDevices("
                  R"({"outputs":[{"value":"","label":"По умолчанию"},{"value":"out-1","label":"Speakers"},)"
                  R"({"value":"out-2","label":"HDMI"}],"inputs":[{"value":"","label":"По умолчанию"},)"
                  R"({"value":"in-1","label":"Headset"}]}))");

        // A push after the window closed goes nowhere.
        call("mivraLoadAudioDevices");
        call("mivraClose");
        ASSERT_EQ(queued.size(), 2u);
        queued[1]();
    });
}

// Before the page saves, the destination is checked and a typed token is
// kept; a destination that needs a token cannot be saved without a store.
TEST_F(SettingsWindowTest, PublishingIsCheckedAndItsTokenKeptBeforeSaving) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
    auto store = std::make_shared<memorySecrets>();
    secrets = store;
    const WebJson upload{{"publishKind", "upload"},
                         {"publishFolder", ""},
                         {"publishLinkPrefix", ""},
                         {"publishUrl", "https://up.test/api"},
                         {"publishMethod", "PUT"},
                         {"publishField", ""},
                         {"publishHeaders", "Authorization: Bearer {token}"},
                         {"publishLinkFrom", "location"},
                         {"token", ""}};
    const auto with = [](WebJson r, const char* key, const char* value) {
        r[key] = value;
        return r;
    };
    struct Case {
        const char* name;
        WebJson record;
        bool storeAvailable;
        const char* answerKey;  // "" for none
        const char* kept;       // the token kept afterwards, "" for none
    };
    const Case cases[] = {
        {"nothing set up", with(upload, "publishKind", ""), false, "", ""},
        {"address not https", with(upload, "publishUrl", "http://up.test/"), true, "settings.pubInvalid", ""},
        {"no token needed", with(upload, "publishHeaders", "X-A: 1"), false, "", ""},
        {"token needed, no store", with(upload, "token", "tok"), false, "settings.pubNoStore", ""},
        {"token needed, none typed or kept", upload, true, "results.pubToken", ""},
        {"token typed", with(upload, "token", "tok-1"), true, "", "tok-1"},
        {"token kept from before", upload, true, "", "tok-1"},
        {"token that would split the header", with(upload, "token", "a\r\nHost: x"), true, "settings.pubInvalid",
         "tok-1"},
    };
    run([&] {
        settings->Open();
        for (const Case& c : cases) {
            store->available = c.storeAvailable;
            Reply r = call("mivraPreparePublishing", WebJson::array({c.record}));
            ASSERT_TRUE(r.ok) << c.name;
            EXPECT_EQ(r.value, *c.answerKey ? translate("en", c.answerKey) : "") << c.name;
            auto it = store->kept.find(kPublishTokenName);
            EXPECT_EQ(it == store->kept.end() ? "" : it->second, c.kept) << c.name;
        }
        store->available = false;
        EXPECT_EQ(call("mivraPublishStore").value, WebJson::parse(R"({"available":false,"hasToken":false})"));
        store->available = true;
        EXPECT_EQ(call("mivraPublishStore").value, WebJson::parse(R"({"available":true,"hasToken":true})"));
        // The settings file never holds the token.
        EXPECT_EQ(readFile(dir.path() / "config" / "Mivra" / "settings.json").find("tok-1"), std::string::npos);
    });
}

// The settings window as the App builds and wires it: what a stored record
// does to the hotkey manager, the autostart entry and the tray, where the
// page's update check goes, and Quit.
class SettingsInAppTest : public ::testing::Test {
protected:
    SettingsInAppTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        services.runTask = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }

    void run(std::function<void()> script) { testing::runApp(backend, services, std::move(script), app); }

    FakeWebPage& page() { return *backend.webPages.back(); }

    Reply call(const std::string& method, WebJson params = WebJson::array()) {
        return callPage(backend.webPages.back(), ++callID, method, std::move(params));
    }

    std::vector<std::string> hotkeyEvents() const {
        std::vector<std::string> out;
        for (const auto& e : backend.log.events) {
            if (e.rfind("hotkeys.", 0) == 0 && e.rfind("hotkeys.new", 0) != 0) out.push_back(e);
        }
        return out;
    }

    TempDir dir;
    FakeBackend backend;
    AppServices services;
    std::unique_ptr<App> app;
    std::vector<std::function<void()>> tasks;
    int callID = 0;
};

TEST_F(SettingsInAppTest, OpensOneFixedWindowOnTheSettingsPageWithHotkeysOff) {
    run([&] {
        app->OpenSettings();
        app->OpenSettings();  // only focuses the open one
        ASSERT_EQ(backend.webPages.size(), 1u);
        EXPECT_EQ(page().focused, 1);
        EXPECT_EQ(page().options.title, translate("ru", "settings.title"));
        EXPECT_EQ(page().options.width, 500);
        EXPECT_EQ(page().options.height, 620);
        EXPECT_TRUE(page().options.fixed);
        EXPECT_TRUE(page().options.noMinMax);
        ASSERT_EQ(page().navigations.size(), 1u);
        EXPECT_TRUE(page().navigations[0].ends_with("/settings"));
        EXPECT_TRUE(app->settingsWindow());
        EXPECT_THAT(hotkeyEvents(), ElementsAre("hotkeys.start", "hotkeys.disable"));

        // Closing from the title bar hands the clean-up to the UI thread.
        EXPECT_TRUE(page().requestClose());
        EXPECT_TRUE(app->settingsWindow());
    });
    EXPECT_FALSE(app->settingsWindow());
    EXPECT_THAT(hotkeyEvents(), ElementsAre("hotkeys.start", "hotkeys.disable", "hotkeys.enable"));
}

TEST_F(SettingsInAppTest, AWindowThatCannotStartLeavesHotkeysOnAndCanBeTriedAgain) {
    backend.webViewFails = true;
    run([&] {
        app->OpenSettings();
        EXPECT_FALSE(app->settingsWindow());
        EXPECT_THAT(hotkeyEvents(), ElementsAre("hotkeys.start", "hotkeys.disable", "hotkeys.enable"));
        backend.webViewFails = false;
        app->OpenSettings();
        EXPECT_TRUE(app->settingsWindow());
    });
    EXPECT_EQ(backend.webPages.size(), 1u);
    EXPECT_EQ(std::count(backend.log.events.begin(), backend.log.events.end(), "errorBox"), 0);
}

TEST_F(SettingsInAppTest, SavingStoresAppliesInOrderAndRefreshesTheTrayOnTheUIThread) {
    Settings saved;
    saved.Language = "en";
    saved.Autostart = true;
    saved.HotkeyScreenshot = "Ctrl+Alt+K";
    saved.HotkeyVideo = "F9";
    saved.HotkeyWholeScreen = "Ctrl+Shift+F";
    saved.TimerSeconds = 5;
    saved.FPS = 60;
    saved.Codec = "mpeg4";
    saved.Audio = true;
    saved.AudioDevice = "out-2";
    saved.Profile = "bogus";  // normalised by the store
    run([&] {
        app->OpenSettings();
        const std::string before = backend.tray->actions[0].text;
        backend.log.events.clear();
        Reply r = call("mivraSaveSettings", WebJson::array({WebJson(saved)}));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        // The tray is the UI thread's: unchanged until the posted refresh runs.
        EXPECT_EQ(backend.tray->actions[0].text, before);
        EXPECT_THAT(backend.log.events,
                    ElementsAre("autostart on", "hotkeys.update Ctrl+Alt+K | F9 | Ctrl+Shift+F | "));
        call("mivraClose");
    });
    Settings want = saved;
    want.Profile = "balanced";
    EXPECT_EQ(app->config().Get(), want);
    Settings onDisk;
    decodeSettings(readFile(dir.path() / "config" / "Mivra" / "settings.json"), onDisk);
    EXPECT_EQ(onDisk, want);
    EXPECT_TRUE(backend.fakeAutostart.enabled);
    EXPECT_EQ(backend.tray->actions[0].text, "Take screenshot (Ctrl+Alt+K)");
    EXPECT_EQ(backend.tray->command(testing::FakeTray::kWholeScreen).text, "Whole screen (Ctrl+Shift+F)");
    EXPECT_EQ(backend.tray->command(testing::FakeTray::kTimer).text, "Screenshot in 5 s");
    EXPECT_EQ(backend.tray->command(testing::FakeTray::kQuit).text, "Quit");
    // Back on once the window has gone, with what was stored last.
    EXPECT_EQ(hotkeyEvents().back(), "hotkeys.enable");
}

TEST_F(SettingsInAppTest, FailuresOfTheFileAndTheAutostartEntryStillTakeTheSettings) {
    backend.fakeAutostart.fails = true;
    run([&] {
        app->OpenSettings();
        // The settings folder is a file: the settings file cannot be written.
        writeFile(dir.path() / "config" / "Mivra", "");
        Settings s;
        s.Language = "en";
        EXPECT_TRUE(call("mivraSaveSettings", WebJson::array({WebJson(s)})).ok);
    });
    EXPECT_EQ(app->config().Get().Language, "en");
    EXPECT_EQ(backend.tray->command(testing::FakeTray::kQuit).text, "Quit");
}

// A page that could not read every field must not reset the others: what it
// leaves out, or sends as null, keeps its stored value, autostart and the
// hotkeys included.
TEST_F(SettingsInAppTest, ASavedRecordKeepsTheStoredValueOfEveryFieldItLeavesOut) {
    const char* storedText = R"({"language":"en","autostart":true,"hotkeyScreenshot":"Ctrl+Alt+K",)"
                             R"("hotkeyVideo":"F9","fps":48,"codec":"mpeg4","ffmpegPath":"/opt/ff/ffmpeg",)"
                             R"("audio":true,"audioDevice":"out-2","mic":true,"micDevice":"in-1","profile":"compact"})";
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", storedText);
    Settings stored;
    decodeSettings(storedText, stored);
    Settings fpsOnly = stored;
    fpsOnly.FPS = 24;
    WebJson allNull = WebJson(stored);
    for (auto& [key, value] : allNull.items()) value = nullptr;
    const struct {
        const char* name;
        WebJson record;
        Settings want;
    } cases[] = {
        {"an empty record", WebJson::object(), stored},
        {"every field null", allNull, stored},
        {"no record at all", nullptr, stored},
        {"only the frame rate", WebJson{{"fps", 24}}, fpsOnly},
    };
    run([&] {
        app->OpenSettings();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            backend.log.events.clear();
            backend.fakeAutostart.enabled = false;  // removed by hand: the save puts it back
            EXPECT_TRUE(call("mivraSaveSettings", WebJson::array({c.record})).ok);
            EXPECT_EQ(app->config().Get(), c.want);
            Settings onDisk;
            decodeSettings(readFile(dir.path() / "config" / "Mivra" / "settings.json"), onDisk);
            EXPECT_EQ(onDisk, c.want);
            EXPECT_THAT(backend.log.events, ElementsAre("autostart on", "hotkeys.update Ctrl+Alt+K | F9"));
            app->applySettings(stored);
        }
        // A field of the wrong kind refuses the whole record: nothing is
        // stored or applied.
        backend.log.events.clear();
        EXPECT_FALSE(call("mivraSaveSettings", WebJson::array({WebJson{{"language", "ru"}, {"fps", "30"}}})).ok);
        EXPECT_EQ(app->config().Get(), stored);
        EXPECT_THAT(backend.log.events, ElementsAre());
        call("mivraClose");
    });
}

// The store normalises what it receives; the hotkeys and the tray get what
// it kept, so an empty hotkey string registers the default instead of
// switching the hotkey off.
TEST_F(SettingsInAppTest, HotkeysAndTrayGetTheRecordTheStoreKept) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en","hotkeyVideo":"F9"})");
    Settings sent = DefaultSettings();
    sent.Language = "";
    sent.HotkeyScreenshot = "";
    sent.HotkeyVideo = "";
    sent.FPS = -1;
    run([&] {
        app->OpenSettings();
        backend.log.events.clear();
        EXPECT_TRUE(call("mivraSaveSettings", WebJson::array({WebJson(sent)})).ok);
        EXPECT_THAT(backend.log.events, ElementsAre("autostart off", "hotkeys.update Ctrl+Shift+S | Ctrl+Shift+V"));
        call("mivraClose");
    });
    EXPECT_EQ(app->config().Get(), DefaultSettings());
    EXPECT_EQ(backend.tray->actions[0].text, translate("ru", "tray.screenshot") + " (Ctrl+Shift+S)");
    EXPECT_EQ(backend.tray->actions[1].text, translate("ru", "tray.record") + " (Ctrl+Shift+V)");
}

TEST_F(SettingsInAppTest, BindingsAnswerThePage) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en","fps":50})");
    backend.fakeScreens.refreshRate = 60;
    backend.fakeFileDialogs.answers = {"/opt/ff/ffmpeg"};
    run([&] {
        app->OpenSettings();
        EXPECT_EQ(call("mivraI18n").value["title"], "Settings");

        WebJson meta = call("mivraGetMeta").value;
        EXPECT_EQ(meta["fpsOptions"], WebJson::parse("[15,24,30,48,60,50]"));
        EXPECT_EQ(meta["languages"],
                  WebJson::parse(R"([{"code":"ru","name":"Русский"},{"code":"en","name":"English"}])"));
        EXPECT_EQ(meta["codecs"][1], WebJson::parse(R"j({"value":"libx265","label":"H.265 (libx265)"})j"));
        EXPECT_EQ(meta["profiles"][2], WebJson::parse(R"j({"value":"compact","label":"Compact (smaller file)"})j"));
        EXPECT_EQ(meta["audioDevices"], WebJson::parse(R"([{"value":"","label":"Default"}])"));
        EXPECT_EQ(meta["micDevices"], meta["audioDevices"]);

        backend.fakeAutostart.enabled = true;  // made by hand, though the file says off
        WebJson s = call("mivraGetSettings").value;
        EXPECT_EQ(s["autostart"], true);
        EXPECT_EQ(s["fps"], 50);

        EXPECT_EQ(call("mivraPickFFmpeg").value, "/opt/ff/ffmpeg");
        EXPECT_EQ(call("mivraPickFFmpeg").value, "");  // cancelled
        EXPECT_EQ(backend.log.events.back(), "openDialog " + ffmpegPickDialog().title);

        WebJson about = call("mivraAbout").value;
        EXPECT_EQ(about["name"], "Mivra");
        EXPECT_EQ(about["version"], "1.0.1");
        EXPECT_EQ(about["update"], "Check for updates");
        EXPECT_TRUE(about["icon"].get<std::string>().ends_with("/appicon"));
        EXPECT_EQ(about["features"].size(), 4u);

        // The update check starts a background attempt (queued here, never
        // run); a second one while it is pending is refused.
        Reply update = call("mivraCheckUpdate", WebJson::array({false}));
        EXPECT_TRUE(update.ok);
        EXPECT_EQ(update.value, "started");
        EXPECT_EQ(call("mivraCheckUpdate", WebJson::array({true})).value, "busy");
        call("mivraClose");
    });
}

TEST_F(SettingsInAppTest, QuitClosesTheSettingsWindow) {
    run([&] {
        app->OpenSettings();
        app->Quit();
        EXPECT_FALSE(page().open);
    });
}

// The window's own table of notes is SettingsWindowTest's; here the App
// tells it which kind of build runs, from the update system it was given.
TEST_F(SettingsInAppTest, TheAboutViewKnowsAPackageBuildFromTheUpdateSystem) {
    for (bool packaged : {false, true}) {
        SCOPED_TRACE(packaged ? "package build" : "other build");
        auto update = std::make_shared<UpdateSystem>();
        update->packaged = packaged;
        services.update = update;
        run([&] { EXPECT_EQ(WebJson(app->webAbout()).contains("packaged"), packaged); });
        app.reset();
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
