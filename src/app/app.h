// The running application: the central record that every command works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/publisher.h"
#include "app/recording_command.h"
#include "app/region_picker.h"
#include "app/results_window.h"
#include "app/screenshot_command.h"
#include "app/services.h"
#include "app/settings_data.h"
#include "app/settings_window.h"
#include "app/tray_menu.h"
#include "app/ui_gate.h"
#include "app/update_flow.h"
#include "app/web_engine_keeper.h"
#include "core/config.h"
#include "core/ffmpeg.h"
#include "core/result.h"
#include "core/seek_previews.h"
#include "core/task_runner.h"
#include "core/update.h"
#include "platform/backend.h"
#include "web/server.h"

namespace mivra {

class WebWindow;

class App {
public:
    // Loads the settings and builds the record; nothing is shown yet.
    static Result<std::unique_ptr<App>> NewApp(platform::Backend& backend, const platform::UserFolders& folders,
                                               const std::string& trayIconPath, const std::string& appIconPath,
                                               AppServices services = {});
    // Ends the background tasks as Quit does.
    ~App();

    // Creates the hidden main window and the tray, then runs the main loop
    // until Quit.
    Status Run();

    // Ends the application (UI thread).
    void Quit();

    // Commands (UI thread); see screenshot_command.h and recording_command.h.
    void TakeScreenshot() { screenshots->Take(); }
    void TakeLastRegion() { screenshots->TakeLastRegion(); }
    void TakeWholeScreen() { screenshots->TakeWholeScreen(); }
    void ToggleTimer() { screenshots->ToggleTimer(); }
    void ToggleRecording() { recording->Toggle(); }
    void OpenSettings();
    void OpenHistory();

    // Starts an update attempt reporting to `window` (null: nowhere): "started",
    // or "busy" while one runs. Any thread; the settings window's
    // mivraCheckUpdate binding calls it.
    std::string startUpdateCheck(bool force, std::shared_ptr<WebWindow> window);

    // A modal error box titled "err.title" (UI thread).
    void errorBox(const std::string& message);

    // The text of `key` in the interface language, else in English, else the key.
    std::string t(std::string_view key) const;
    // The dictionary handed to pages.
    std::map<std::string, std::string> webI18n() const;

    // The tray's texts again, in the current language (UI thread).
    void refreshTexts() { tray->RefreshTexts(); }

    // Queues fn for the UI thread's main loop; callable from any thread.
    void post(std::function<void()> fn);

    // A new capture for the results: listed, and shown in the results
    // window, which opens if needed (UI thread).
    void addResult(const std::string& path, bool video);
    // Opens the results window; blocks until it has started or failed (UI thread).
    void openResults();
    // A copy of the results, oldest first.
    std::vector<resultRef> resultItems();
    // A copy of the result with that ID; found is false when it is not listed.
    std::pair<resultRef, bool> findItem(int64_t id);

    // The settings window's answers, record and open page (settings_window.h),
    // as the tests and benchmarks reach them through the App.
    webMetaData webMeta() const { return settings->Meta(); }
    webAudioDeviceLists webAudioDevices() const { return settings->AudioDevices(); }
    webAboutData webAbout() const { return settings->About(); }
    void applySettings(const Settings& s) { settings->Apply(s); }
    void applySettings(const settingsEdit& edit) { settings->Apply(edit); }
    std::shared_ptr<WebWindow> settingsWindow() { return settings->Window(); }

    Config& config() { return *cfg; }
    const platform::UserFolders& folders() const { return folders_; }

private:
    App(platform::Backend& backend, platform::UserFolders folders) : backend_(backend), folders_(std::move(folders)) {}
    // The features, once the services they use exist (NewApp).
    void buildFeatures(std::unique_ptr<platform::Icon> trayPicture);

    // Starts or lets go of the web engine as `event` asks (UI thread).
    void warm(WarmEvent event);
    // Ends the background work in Quit's order: the update attempt (a swap
    // under way finishes first), the results window's edit, then the task
    // runner, which stops the rest and waits for every task.
    void endBackgroundWork();

    // What a stored settings record changes beyond the settings window:
    // autostart, hotkeys, and the tray's texts on the UI thread. Any thread.
    void applyStored(const Settings& s);

    platform::Backend& backend_;
    const platform::UserFolders folders_;

    std::unique_ptr<Config> cfg;
    AppServices services_;
    std::unique_ptr<webServer> web;          // started by NewApp, before any window exists
    std::unique_ptr<PreviewCache> previews;  // the seek-bar strips of this run
    std::unique_ptr<platform::MainWindow> mw;
    // After mw: destroyed first, so its thread ends before the window it posts to.
    std::unique_ptr<platform::HotkeyManager> hotkeys;
    std::string iconPath;  // the windows' icon

    // Every task off the UI thread; closed by Quit, and at the latest by the
    // destructor before any member a task uses goes.
    std::unique_ptr<TaskRunner> tasks;
    // Lets background tasks and timers post to the UI thread for as long as
    // the App lives; what comes later (the warm-up's quiet check) is dropped.
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();

    // The self-update (update_flow.h); built by NewApp after the task runner.
    std::unique_ptr<Updater> updater;

    // The features; each header states its own thread rule. Built by NewApp
    // after what they use, so they go before it, once the destructor has
    // ended the tasks that reach them.
    std::unique_ptr<WebEngineKeeper> engine;
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<RegionPicker> picker;
    std::unique_ptr<ResultsWindow> results;
    std::unique_ptr<SettingsWindow> settings;  // after the updater it starts
    std::unique_ptr<ScreenshotCommand> screenshots;
    std::unique_ptr<RecordingCommand> recording;
};

}  // namespace mivra
