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
#include "app/recording_ui.h"
#include "app/results_window.h"
#include "app/settings_data.h"
#include "app/settings_window.h"
#include "app/ui_gate.h"
#include "app/update_flow.h"
#include "core/config.h"
#include "core/countdown.h"
#include "core/engine_warm_up.h"
#include "core/ffmpeg.h"
#include "core/recorder.h"
#include "core/result.h"
#include "core/seek_previews.h"
#include "core/task_runner.h"
#include "core/update.h"
#include "platform/backend.h"
#include "web/server.h"

namespace mivra {

class WebWindow;

// How long the web engine a warm-up started is kept once nothing needs it:
// as long as the engine outlives its last window.
inline constexpr std::chrono::seconds kWarmQuiet{30};

// How the recording commands reach FFmpeg and run work off the UI thread;
// tests put fakes in its place.
struct RecordingServices {
    // Starts FFmpeg; without one no recording can start.
    platform::ProcessStarter startProcess;
    // Which FFmpeg runs and where it is downloaded from; without one none is
    // found and none can be downloaded. Shared with downloads still running
    // after the App is gone.
    std::shared_ptr<FFmpegProvider> ffmpeg;
    // The recording command's questions about FFmpeg; those left unset go
    // to `ffmpeg`.
    std::function<bool(const std::string& configured)> hasFFmpeg;
    std::function<Result<std::string>(const std::function<void(int64_t done, int64_t total)>&)> downloadFFmpeg;
    std::function<bool()> canDownloadFFmpeg;
    // Puts the muxed recording in place of the silent one in one step.
    FileReplacer replaceFile = replaceByRename;
    // Gives each background task its thread (the App's task runner hands
    // them out through it); without one each task gets a thread of its own.
    std::function<void(std::function<void()>)> runTask;
    // The self-update's system; without one every update step fails. Shared
    // with an attempt's task.
    std::shared_ptr<const UpdateSystem> update;
    // Edits a video for the results window; its processes come from startProcess.
    std::function<Status(const std::string& ffmpegPath, const std::string& src, const std::string& dst,
                         const VideoEdit& e, const Settings& s, EditCancel& cancel)>
        editVideo;
    // Publishing: the HTTPS upload and the credential store of its token;
    // without them an upload fails and no token can be kept.
    platform::HttpSender httpSend;
    std::shared_ptr<platform::SecretStore> secrets;
};

class App {
public:
    // Loads the settings and builds the record; nothing is shown yet.
    static Result<std::unique_ptr<App>> NewApp(platform::Backend& backend, const platform::UserFolders& folders,
                                               const std::string& trayIconPath, const std::string& appIconPath,
                                               RecordingServices services = {});
    // Ends the background tasks as Quit does.
    ~App();

    // Creates the hidden main window and the tray, then runs the main loop
    // until Quit.
    Status Run();

    // Ends the application (UI thread).
    void Quit();

    // Commands (UI thread).
    void TakeScreenshot();
    // A screenshot of the last selected rectangle without the overlay; does
    // nothing before the first selection or once the screens have changed.
    void TakeLastRegion();
    // A screenshot of every screen without the overlay.
    void TakeWholeScreen();
    // Starts the screenshot timer, or cancels the one counting
    // (screenshot_timer.cpp).
    void ToggleTimer();
    void ToggleRecording();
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

    // Tray (UI thread).
    Status buildTray();
    void refreshTexts();
    const platform::Icon* icon(const std::string& name);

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
    std::unique_ptr<platform::Icon> loadIcon(const std::string& name);
    // Fills what the services leave unset about FFmpeg (NewApp).
    void useFFmpegProvider();

    // Recording (UI thread).
    void ensureFFmpeg(std::function<void()> after);
    void startRecording();
    void stopRecording();
    // What the tray's tooltip tells; refreshTexts shows it again in the
    // current language, so a settings save keeps a recording's tooltip.
    enum class trayTip { idle, recording, downloading };
    void showTip(trayTip what, int percent = -1);
    std::string tipText() const;
    // FFmpeg ended the recording of `outPath` before it was asked to.
    void recordingEnded(const std::string& outPath);
    // Starts or lets go of the web engine as `event` asks (UI thread), and
    // has the quiet period checked when it may end.
    void warm(WarmEvent event);
    // Ends the background work in Quit's order: the update attempt (a swap
    // under way finishes first), the edit, then the task runner, which stops
    // the rest and waits for every task.
    void endBackgroundWork();

    // What a stored settings record changes beyond the settings window:
    // autostart, hotkeys, and the tray's texts on the UI thread. Any thread.
    void applyStored(const Settings& s);

    platform::Backend& backend_;
    const platform::UserFolders folders_;

    std::unique_ptr<Config> cfg;
    RecordingServices services_;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<webServer> web;          // started by NewApp, before any window exists
    std::unique_ptr<PreviewCache> previews;  // the seek-bar strips of this run
    std::unique_ptr<platform::MainWindow> mw;
    std::unique_ptr<platform::TrayIcon> tray;
    // After mw: destroyed first, so its thread ends before the window it posts to.
    std::unique_ptr<platform::HotkeyManager> hotkeys;
    std::unique_ptr<platform::Icon> trayIcon;
    std::string iconPath;
    platform::TrayIcon::ActionId miScreenshot = -1, miRecord = -1, miLastRegion = -1, miWholeScreen = -1, miTimer = -1,
                                 miHistory = -1, miSettings = -1, miQuit = -1;

    // The last rectangle selected (a screenshot's or a recording's) and the
    // screens it was chosen on (UI thread). A change of the screens makes it
    // meaningless: it is then forgotten rather than cut from a new layout.
    struct lastRegionState {
        Rect rect;
        Rect virtualScreen;
        std::vector<Rect> displays;
        bool known = false;
    };
    lastRegionState lastRegion;
    void rememberRegion(const Rect& r);
    // The remembered rectangle while the screens are as they were; else
    // forgets it.
    std::optional<Rect> rememberedRegion();
    // Keeps the magnifier's choice of the selection that just ended for the
    // next one (UI thread); the file is written only when it changed.
    void rememberLoupe(bool shown);
    // Crop to the clipboard, the history folder and the results.
    void deliverScreenshot(const RgbaImage& shot);

    // The screenshot timer (screenshot_timer.cpp, UI thread). The overlay
    // opens when the countdown reaches zero and captures the screens as
    // they are then; nothing is measured or captured before.
    Countdown countdown;
    std::chrono::steady_clock::time_point nextTick;
    // The screenshot hotkey and a left click on the icon: they cancel a
    // countdown, else take a screenshot.
    void screenshotPressed();
    void timerTick(uint64_t generation);
    // Shows what `step` changed: the tooltip and the timer item's text.
    void showCountdown(CountdownStep step);
    // "Screenshot in N s", or how to cancel while counting.
    std::string timerItemText() const;
    // Runs fn on the UI thread at `at`, unless the App has gone by then.
    void postAt(std::chrono::steady_clock::time_point at, std::function<void()> fn);

    // The results window's actions (its binding thread); see results_window.cpp.
    std::string saveResult(int64_t id);
    std::string copyResult(int64_t id);
    std::string publishResult(int64_t id);
    WebJson publishInfo();
    // The user's text for a failed publish.
    std::string publishErrorText(const std::string& error) const;
    std::string startTransform(int64_t id, const VideoEdit& edit);
    // Takes the marked pictures the results page uploads (a server thread).
    markupUploads markupHandler();
    std::string startPreviews(int64_t id);
    WebJson saveAllDialog();
    WebJson webItems();
    void closeResults();
    // Kills the running transformation's FFmpeg, whose task then ends at
    // once leaving no file behind, and refuses new ones (quitting).
    void stopTransforms();

    std::mutex mu;  // guards results and the two below
    resultsState results;
    int64_t pubID = 0;  // the result being published; 0 when none
    // The destination the user agreed to publish to, in this session.
    std::string pubConfirmed;

    std::unique_ptr<RecordingUI> recUI;  // the running recording's frame and bar
    // The running recording's MP4. Emptied when the recording is handed to
    // its finishing task, so that a second stop request arriving before that
    // task has stopped the recorder cannot hand the same file over twice.
    std::string recOutPath;

    // Recordings and edits handed to their task and not yet finished: the
    // end of the session waits for them.
    std::atomic<int> finishing{0};
    // Every task off the UI thread; closed by Quit, and at the latest by the
    // destructor before any member a task uses goes.
    std::unique_ptr<TaskRunner> tasks;
    // Lets background tasks and timers post to the UI thread for as long as
    // the App lives; what comes later (the warm-up's quiet check) is dropped.
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();

    // Starting the web engine ahead of its windows (UI thread).
    EngineWarmUp warmUp{kWarmQuiet};

    trayTip tip = trayTip::idle;  // UI thread
    int tipPercent = -1;          // of a download; -1 while none is known
    bool busy = false;            // a region selection is on screen
    bool dlBusy = false;          // an FFmpeg download is running
    // The self-update (update_flow.h); built by NewApp after the task runner.
    std::unique_ptr<Updater> updater;
    // The settings window; built by NewApp after the updater it starts.
    std::unique_ptr<SettingsWindow> settings;

    // Pictures of the menu actions by name; a name that failed is kept as null.
    std::map<std::string, std::unique_ptr<platform::Icon>> iconCache;
};

}  // namespace mivra
