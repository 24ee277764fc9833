// What the application needs from the operating system. Each backend
// (linux/, win32/) implements these interfaces in whole files chosen by the
// build; no toolkit or system type appears here. Each concern has its own
// header; Backend hands out the objects.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/result.h"
#include "platform/audio.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/file_dialogs.h"
#include "platform/hotkeys.h"
#include "platform/layered.h"
#include "platform/screens.h"
#include "platform/shell.h"
#include "platform/web_view.h"

namespace mivra {
struct RgbaImage;
}

namespace mivra::platform {

// The user's folders. One that cannot be determined is absent.
struct UserFolders {
    std::optional<std::filesystem::path> config;     // roaming application data
    std::optional<std::filesystem::path> localData;  // local application data
    std::filesystem::path temp;
    std::optional<std::filesystem::path> home;  // the user's profile
    // The user's Documents folder where the system names one apart from
    // <home>/Documents (Windows' known folder); absent elsewhere.
    std::optional<std::filesystem::path> documents;

    HistoryRoot history() const { return {home, documents}; }
};

// Marks this process as the primary instance for as long as it lives.
class InstanceMarker {
public:
    virtual ~InstanceMarker() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual UserFolders Folders() = 0;

    // The marker when this process is the primary instance; null (and no
    // error) when another primary instance already runs in this session.
    virtual Result<std::unique_ptr<InstanceMarker>> PrepareSingleInstance() = 0;

    virtual Result<std::unique_ptr<MainWindow>> CreateMainWindow() = 0;

    // Icons at the small-icon size for 96 DPI; null when the picture cannot
    // be read. One read from an icon file keeps the file's other sizes: the
    // notification icon shown at another scale is drawn from those.
    virtual std::unique_ptr<Icon> LoadIconFile(const std::filesystem::path& path) = 0;
    virtual std::unique_ptr<Icon> IconFromImage(const RgbaImage& image) = 0;

    // Shows the folder in the system's file manager without waiting for it;
    // a failure to start it is ignored.
    virtual void OpenFolder(const std::filesystem::path& folder) = 0;

    // The monitors and screen grabs; the layered windows of the overlay and
    // the recording frame. Both live as long as the backend.
    virtual Screens& screens() = 0;
    virtual LayeredWindows& layered() = 0;

    // The global hotkeys, parsed from the strings; nothing is registered
    // before Start.
    virtual std::unique_ptr<HotkeyManager> NewHotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks) = 0;
    // Starting at logon; lives as long as the backend.
    virtual Autostart& autostart() = 0;
    // The system clipboard; lives as long as the backend.
    virtual Clipboard& clipboard() = 0;
    // The file dialogs; live as long as the backend.
    virtual FileDialogs& fileDialogs() = 0;
    // The sound endpoints; lives as long as the backend.
    virtual AudioSystem& audio() = 0;

    // Creates and shows a web window (UI thread); it is not navigated yet.
    // The error "web view not available" when no engine can be started.
    virtual Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options,
                                                           std::shared_ptr<WebViewEvents> events) = 0;

    // Starts the web engine in the background for windows whose data lives
    // in `dataFolder`, so that the next web window need not wait for it;
    // returns at once (UI thread). Nothing happens while it runs already.
    virtual void WarmWebEngine(const std::filesystem::path& dataFolder) { (void)dataFolder; }
    // Lets go of what WarmWebEngine started; open web windows keep what
    // they use (UI thread).
    virtual void ReleaseWebEngine() {}
};

// The backend of the platform this program was built for.
std::unique_ptr<Backend> NativeBackend();

// The program's command-line arguments after its name, as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes text to the standard output the program was started with (on
// Windows, where the program has no console of its own, the handle it
// inherited or else the console of the process that started it); false when
// there is none or the write failed.
bool WriteStandardOutput(std::string_view text);

// A helper process the program starts from its own executable runs here
// instead of the program (Linux: the web host of the web windows). Called
// first thing in main; the helper's exit code, or nothing for any other
// start.
std::optional<int> RunHelperMode(const std::vector<std::string>& args);

}  // namespace mivra::platform
