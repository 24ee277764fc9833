#include "app/app.h"

#include "core/history.h"
#include "core/i18n.h"
#include "core/update.h"
#include "core/utf8_path.h"
#include "web/web_window.h"

namespace mivra {

Result<std::unique_ptr<App>> App::NewApp(platform::Backend& backend, const platform::UserFolders& folders,
                                         const std::string& trayIconPath, const std::string& appIconPath,
                                         AppServices services) {
    auto cfg = LoadConfig(folders.config);
    if (!cfg) return cfg.error();
    std::unique_ptr<App> app(new App(backend, folders));
    app->cfg = std::move(cfg).value();
    app->services_ = std::move(services);
    app->tasks = std::make_unique<TaskRunner>(app->services_.runTask);
    // Without one none is found and none can be downloaded.
    if (!app->services_.ffmpeg) app->services_.ffmpeg = std::make_shared<FFmpegProvider>();
    // Without a history folder the server still serves the pages; only /hist/ is left out.
    auto history = HistoryDir(folders.history());
    // The seek-bar strips live in the private temporary folder, as the icons do.
    app->previews =
        std::make_unique<PreviewCache>(folders.temp.empty() ? folders.temp : folders.temp / "Mivra" / "previews");
    std::optional<std::filesystem::path> previewRoot;
    if (!app->previews->Root().empty()) previewRoot = app->previews->Root();
    auto web = startWebServer(appIconPath, history ? std::optional(*history) : std::nullopt, {}, previewRoot);
    if (!web) return web.error();
    app->web = std::move(web).value();
    app->iconPath = appIconPath;
    {
        Updater::Hooks hooks;
        hooks.text = [app = app.get()](std::string_view key) { return app->t(key); };
        hooks.quit = [app = app.get(), gate = app->gate] { gate->Post([app] { app->Quit(); }); };
        app->updater = std::make_unique<Updater>(app->services_.update, *app->tasks, std::move(hooks));
    }
    app->buildFeatures(trayIconPath.empty() ? nullptr : backend.LoadIconFile(utf8ToPath(trayIconPath)));
    return app;
}

void App::buildFeatures(std::unique_ptr<platform::Icon> trayPicture) {
    engine = std::make_unique<WebEngineKeeper>(backend_, gate, kWarmQuiet);
    tray = std::make_unique<TrayMenu>(backend_, *cfg, std::move(trayPicture));
    picker =
        std::make_unique<RegionPicker>(backend_.screens(), [this](bool known) { tray->SetLastRegionEnabled(known); });
    const auto warmUp = [this](WarmEvent e) { warm(e); };
    results = std::make_unique<ResultsWindow>(ResultsWindow::Deps{
        .backend = backend_,
        .web = *web,
        .cfg = *cfg,
        .tasks = *tasks,
        .previews = previews.get(),
        .folders = folders_,
        .appIconPath = iconPath,
        .gate = gate,
        .warm = warmUp,
        .editVideo = services_.editVideo,
        .ffmpeg = services_.ffmpeg,
        .startProcess = services_.startProcess,
        .httpSend = services_.httpSend,
        .secrets = services_.secrets,
    });
    settings = std::make_unique<SettingsWindow>(SettingsWindow::Deps{
        .backend = backend_,
        .web = *web,
        .cfg = *cfg,
        .tasks = *tasks,
        .appIconPath = iconPath,
        .gate = gate,
        .warm = warmUp,
        .ffmpeg = services_.ffmpeg,
        .tempFolder = folders_.temp,
        .httpSend = services_.httpSend,
        .secrets = services_.secrets,
        .packagedBuild = services_.update && services_.update->packaged,
        .startUpdate = [this](bool force,
                              std::shared_ptr<WebWindow> window) { return startUpdateCheck(force, std::move(window)); },
        .applyStored = [this](const Settings& s) { applyStored(s); },
        .setHotkeysEnabled =
            [this](bool on) {
                if (hotkeys) hotkeys->SetEnabled(on);
            },
    });
    const CaptureNeeds shared{backend_, folders_, *cfg,
                              gate,     *picker,  *tray,
                              warmUp,   nullptr,  [this](const std::string& message) { errorBox(message); }};
    CaptureNeeds shots = shared;
    shots.deliver = [this](const std::string& path) { addResult(path, false); };
    screenshots = std::make_unique<ScreenshotCommand>(std::move(shots));
    RecordingCommand::Needs videos{shared, services_, *tasks,
                                   [this](const std::string& question) { return mw->AskYesNo("Mivra", question); }};
    videos.deliver = [this](const std::string& path) { addResult(path, true); };
    recording = std::make_unique<RecordingCommand>(std::move(videos));
}

App::~App() {
    // The results window, destroyed first of the members, gives back the
    // server's uploads route then, waiting for an upload under way.
    endBackgroundWork();
    gate->Shut();
}

Status App::Run() {
    auto mainWindow = backend_.CreateMainWindow();
    if (!mainWindow) return mainWindow.error();
    mw = std::move(mainWindow).value();
    gate->Open(*mw);
    TrayActions actions;
    actions.screenshot = [this] { screenshots->Take(); };
    actions.record = [this] { recording->Toggle(); };
    actions.lastRegion = [this] { screenshots->TakeLastRegion(); };
    actions.wholeScreen = [this] { screenshots->TakeWholeScreen(); };
    actions.timer = [this] { screenshots->ToggleTimer(); };
    actions.history = [this] { OpenHistory(); };
    actions.settings = [this] { OpenSettings(); };
    actions.quit = [this] { Quit(); };
    actions.buttonDown = [this](platform::MouseButton button) {
        if (button == platform::MouseButton::Left) screenshots->Pressed();
        // The right button's menu may lead to Settings: its engine starts meanwhile.
        if (button == platform::MouseButton::Right) warm(WarmEvent::TrayMenuOpened);
    };
    if (Status st = tray->Show(*mw, std::move(actions)); !st) return st;
    // Signing out or shutting down ends a recording as Quit does: the file
    // is finished, its sound muxed in, before the session ends.
    mw->OnSessionEnd([this] { return recording->HasWork() || results->EditRunning(); }, t("session.finishing"),
                     [this] { Quit(); });
    Settings settings = cfg->Get();
    hotkeys =
        backend_.NewHotkeyManager(hotkeysOf(settings), {[this] { post([this] { screenshots->Pressed(); }); },
                                                        [this] { post([this] { recording->Toggle(); }); },
                                                        [this] { post([this] { screenshots->TakeWholeScreen(); }); },
                                                        [this] { post([this] { screenshots->TakeLastRegion(); }); }});
    hotkeys->Start();
    // Brings the entry in line with the setting and, when on, with where the
    // executable is now; a failure changes nothing worth stopping for.
    (void)backend_.autostart().SetAutostart(settings.Autostart);
    mw->RunLoop();
    return {};
}

void App::Quit() {
    // Its ticks still under way find it ended.
    screenshots->StopTimer();
    // An update attempt reaches the App no more; one swapping the files
    // finishes that first.
    updater->Stop();
    // The file is finished before the program ends; it stays in the history
    // folder without going onto the clipboard.
    recording->StopForQuit();
    endBackgroundWork();
    results->Close();
    settings->Close();
    tray->Remove();
    mw->QuitLoop();
}

void App::endBackgroundWork() {
    // An update attempt reaches the App no more; one swapping the files
    // finishes that first, so the executable's name always holds a program.
    if (updater) updater->Stop();
    // An edit in progress is given up rather than waited for: it can take
    // as long as the video plays, and nobody is left to see its result.
    if (results) results->StopEdits();
    // A seek-bar strip being made is stopped and the strips removed.
    if (previews) previews->Close();
    // The rest: an FFmpeg download gives up its transfer and its files, a
    // device listing ends by itself, recordings being finished run to their
    // end; every task has ended when this returns.
    if (tasks) tasks->Close();
}

void App::post(std::function<void()> fn) { mw->Post(std::move(fn)); }

void App::warm(WarmEvent event) { engine->On(event); }

std::string App::startUpdateCheck(bool force, std::shared_ptr<WebWindow> window) {
    return updater->Start(force, std::move(window));
}

void App::OpenSettings() { settings->Open(); }

void App::applyStored(const Settings& s) {
    (void)backend_.autostart().SetAutostart(s.Autostart);
    // Still off while the settings window is open; they come back with these.
    if (hotkeys) hotkeys->Update(hotkeysOf(s));
    gate->Post([this] { refreshTexts(); });
}

void App::errorBox(const std::string& message) { mw->ShowErrorBox(t("err.title"), message); }

void App::OpenHistory() {
    auto dir = HistoryDir(folders_.history());
    if (!dir) return;
    backend_.OpenFolder(*dir);
}

std::string App::t(std::string_view key) const { return translate(cfg->Get().Language, key); }

std::map<std::string, std::string> App::webI18n() const { return webI18nFor(cfg->Get().Language); }

void App::addResult(const std::string& path, bool video) { results->Add(path, video); }

void App::openResults() { results->Open(); }

std::vector<resultRef> App::resultItems() { return results->Items(); }

std::pair<resultRef, bool> App::findItem(int64_t id) { return results->Find(id); }

}  // namespace mivra
