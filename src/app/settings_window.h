// The settings window: one page at a time showing the stored record, saving
// the page's edits and testing a publishing destination before it is kept.
//
// Threads: Open and Close run on the UI thread, as does the clean-up of a
// closed window, which its thread hands back through the UI gate. The page's
// bindings (the answers, saving, the publishing checks, the update check) run
// on the window's binding thread; the device listing and the publish test run
// as tasks of the runner and reach the page only through a weak reference to
// it, which answers "gone" once the window has closed. `mu_` guards only the
// open window, which the UI thread sets and clears and any thread reads
// (Window) to push events into the page.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/settings_data.h"
#include "app/ui_gate.h"
#include "core/config.h"
#include "core/engine_warm_up.h"
#include "core/ffmpeg.h"
#include "core/task_runner.h"
#include "platform/backend.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "web/bindings_json.h"
#include "web/server.h"
#include "web/web_window.h"

namespace mivra {

class SettingsWindow {
public:
    // What the window uses and what it asks of the features that own the
    // rest. The references outlive the SettingsWindow; a task it starts
    // holds copies of what it uses, never the SettingsWindow itself.
    struct Deps {
        platform::Backend& backend;
        const webServer& web;
        Config& cfg;
        TaskRunner& tasks;  // the device listing and the publish test run on it
        std::string appIconPath;
        std::shared_ptr<UiGate> gate;
        // The web engine's warm-up (UI thread): told when the window opens
        // and when it has gone.
        std::function<void(WarmEvent)> warm;
        // Which FFmpeg runs; never null.
        std::shared_ptr<FFmpegProvider> ffmpeg;
        // Where the publish test writes its picture before it is sent.
        std::filesystem::path tempFolder;
        // The publish test's upload and the credential store of its token;
        // without them an upload fails and no token can be kept.
        platform::HttpSender httpSend;
        std::shared_ptr<platform::SecretStore> secrets;
        // The build is updated by the package manager (the about view's note).
        bool packagedBuild = false;
        // Starts an update attempt reporting to the window: "started" or
        // "busy" (binding thread).
        std::function<std::string(bool force, std::shared_ptr<WebWindow> window)> startUpdate;
        // Applies what the store kept to the rest of the program: autostart,
        // hotkeys, tray texts. Called on the thread that saved; what belongs
        // to the UI thread it posts there itself.
        std::function<void(const Settings& stored)> applyStored;
        // Switches the global hotkeys off while the page captures keys, and
        // back on once it has gone (UI thread).
        std::function<void(bool on)> setHotkeysEnabled;
    };

    explicit SettingsWindow(Deps deps);
    // Retires a window still open.
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Opens the window, or brings the open one to the front (UI thread).
    void Open();
    // Closes the open window, if any (UI thread; Quit).
    void Close();
    // The open window, or null; any thread (the update flow and tests push
    // events into this page).
    std::shared_ptr<WebWindow> Window();

    // The bindings' answers; any thread.
    webMetaData Meta() const;
    webAudioDeviceLists AudioDevices() const;
    webAboutData About() const;
    // Stores the record and hands what the store kept to applyStored.
    void Apply(const Settings& s);
    // The same for what a page saved, over the stored record.
    void Apply(const settingsEdit& edit);

private:
    std::string t(std::string_view key) const;
    std::map<std::string, std::string> i18n() const;
    void bind(const std::shared_ptr<WebWindow>& w);
    void loadAudioDevicesInto(std::weak_ptr<WebWindow> target);
    void applyChange(const std::function<void(Settings&)>& change);
    void setHotkeysEnabled(bool on);
    void setWindow(std::shared_ptr<WebWindow> w);

    // Publishing, for the page's destination before it is saved.
    WebJson publishStoreState();
    std::string preparePublishing(const publishRecord& r);
    std::string startPublishTest(const publishRecord& r, std::weak_ptr<WebWindow> target);

    const Deps deps_;
    // Set on the UI thread while a window is open, from the moment it is made
    // until its closing has been handed back to the UI thread.
    std::mutex mu_;
    std::shared_ptr<WebWindow> win_;
};

}  // namespace mivra
