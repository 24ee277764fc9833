// The running application: the central record that every command works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/result.h"
#include "platform/backend.h"
#include "web/server.h"

namespace mivra {

struct resultRef {
    int64_t ID = 0;
    std::string Path;
    bool Video = false;
};

class App {
public:
    // Loads the settings and builds the record; nothing is shown yet.
    static Result<std::unique_ptr<App>> NewApp(platform::Backend& backend, const platform::UserFolders& folders,
                                               const std::string& trayIconPath, const std::string& appIconPath);

    // Creates the hidden main window and the tray, then runs the main loop
    // until Quit.
    Status Run();

    // Ends the application (UI thread).
    void Quit();

    // Commands (UI thread).
    void TakeScreenshot();
    void ToggleRecording();
    void OpenSettings();
    void OpenHistory();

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

    Config& config() { return *cfg; }
    const platform::UserFolders& folders() const { return folders_; }

private:
    App(platform::Backend& backend, platform::UserFolders folders) : backend_(backend), folders_(std::move(folders)) {}
    std::unique_ptr<platform::Icon> loadIcon(const std::string& name);

    platform::Backend& backend_;
    const platform::UserFolders folders_;

    std::unique_ptr<Config> cfg;
    std::unique_ptr<webServer> web;  // started by NewApp, before any window exists
    std::unique_ptr<platform::MainWindow> mw;
    std::unique_ptr<platform::TrayIcon> tray;
    // After mw: destroyed first, so its thread ends before the window it posts to.
    std::unique_ptr<platform::HotkeyManager> hotkeys;
    std::unique_ptr<platform::Icon> trayIcon;
    std::string iconPath;
    platform::TrayIcon::ActionId miScreenshot = -1, miRecord = -1, miHistory = -1, miSettings = -1, miQuit = -1;

    std::mutex mu;  // guards items, nextID, xfID
    std::vector<resultRef> items;
    int64_t nextID = 0;
    int64_t xfID = 0;

    bool busy = false;    // a region selection is on screen
    bool dlBusy = false;  // an FFmpeg download is running
    std::atomic<bool> updBusy{false};

    // Pictures of the menu actions by name; a name that failed is kept as null.
    std::map<std::string, std::unique_ptr<platform::Icon>> iconCache;
};

}  // namespace mivra
