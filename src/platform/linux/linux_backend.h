// Pieces of the Linux backend shared between its files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/unique_resource.h"
#include "platform/backend.h"

namespace mivra::platform::linux_backend {

// An icon is a pixbuf the backend's widgets can show, at the small-icon
// size; one read from an icon file keeps the file's pictures, so that a
// place that shows it larger draws it from the picture of that size.
class PixbufIcon : public Icon {
public:
    explicit PixbufIcon(GdkPixbuf* pixbuf, std::vector<RgbaImage> pictures = {})
        : pixbuf_(pixbuf), pictures_(std::move(pictures)) {}
    GdkPixbuf* pixbuf() const { return pixbuf_.get(); }
    // A new pixbuf of pixels × pixels from the file's nearest picture not
    // smaller, scaled down; null for an icon without pictures.
    GdkPixbuf* pixbufAt(int pixels) const;
    std::unique_ptr<PixbufIcon> copy() const {
        return std::make_unique<PixbufIcon>(GDK_PIXBUF(g_object_ref(pixbuf_.get())), pictures_);
    }

private:
    struct Unref {
        void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
    };
    UniqueResource<GdkPixbuf*, Unref> pixbuf_;
    std::vector<RgbaImage> pictures_;
};

// A new pixbuf holding the image; null for an empty one.
GdkPixbuf* pixbufFromImage(const RgbaImage& image);
// The pictures of an icon file, to be shown at any size; empty when the file
// is no icon file this reads.
std::vector<RgbaImage> iconFilePictures(const std::filesystem::path& path);

// The user's folders as the XDG rules give them, from a variable lookup; the
// temporary folder is userTempFolder's.
UserFolders userFoldersFromEnv(const std::function<const char*(const char*)>& getenv, unsigned uid);

// /tmp is shared with every other account, so the program keeps its
// temporary files in a folder only the user can write: $XDG_RUNTIME_DIR, else
// "mivra-<uid>" in $TMPDIR or /tmp, else (another account made that one
// first) "mivra-run" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache); the last two are made with mode 0700. Each is used only when it
// is a real folder (no link) owned by uid that no one else may write;
// nothing when none is.
std::optional<std::filesystem::path> userRuntimeFolder(const std::function<const char*(const char*)>& getenv,
                                                       unsigned uid);
// userRuntimeFolder, else (someone else made "mivra-<uid>" first) a new
// private folder of this run; empty when none can be made.
std::filesystem::path userTempFolder(const std::function<const char*(const char*)>& getenv, unsigned uid);

// DISPLAY reduced to host and display number: ":0", ":0.0" and "unix:0" are
// one display. Empty for a missing or malformed value.
std::string normalizedDisplay(const char* display);

// The lock file that marks the primary instance of one user on one display,
// in userRuntimeFolder; an error when there is no such folder.
Result<std::filesystem::path> instanceLockPath(const std::function<const char*(const char*)>& getenv, unsigned uid);
Result<std::unique_ptr<InstanceMarker>> lockInstance(const std::filesystem::path& lockPath);

Result<std::unique_ptr<MainWindow>> createMainWindow();
Result<std::unique_ptr<TrayIcon>> createTrayIcon();

// Web windows on WebKitGTK, shown by the web host process (web_host.h),
// which the first call starts. Any thread.
Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events);
// Starts the web host in the background unless one runs or is starting, and
// has it start the engine's web process for windows of `dataFolder`; a
// window asked for meanwhile waits for that host. Returns at once.
void warmWebHost(const std::filesystem::path& dataFolder);
// Ends the running web host now when it shows no window; else it ends as
// usual after its last window.
void releaseWebHost();
// Chooses how GTK and WebKit render before their first use; changes the
// environment, so it runs once, early, before other threads read it.
void preferSharedMemoryRendering();
// Called once GTK has opened the display: takes back from the environment
// what only GTK had to read there.
void displayOpened();

// Runs fn on the UI thread and returns at once. Unlike MainWindow::Post, fn
// also runs while a nested loop (a message box, the overlay) is on screen:
// this is how a binding, which runs on its window's worker thread, hands GTK
// work to the UI thread. A binding that must wait for the outcome (a file
// dialog) shows the dialog without a nested loop (gtk_native_dialog_show and
// its "response" signal) and waits on its own thread for the answer.
void invokeOnUiThread(std::function<void()> fn);

class HotkeyRelay;

// Screens and layered windows, each on an X connection of its own to the
// named display ("" for $DISPLAY), opened on first use. The overlay windows
// hand the presses they grab to `relay` (null: to nothing).
std::unique_ptr<Screens> newX11Screens(const std::string& displayName);
std::unique_ptr<LayeredWindows> newX11LayeredWindows(const std::string& displayName,
                                                     std::shared_ptr<HotkeyRelay> relay = nullptr);

// The global hotkeys, grabbed on the named display ("" for $DISPLAY) by the
// manager's thread on a connection of its own; once started, the manager
// answers the presses `relay` gets (null: none).
std::unique_ptr<HotkeyManager> newX11HotkeyManager(const std::string& displayName, const HotkeyKeys& keys,
                                                   HotkeyCallbacks callbacks,
                                                   std::shared_ptr<HotkeyRelay> relay = nullptr);

// Autostart through "autostart/Mivra.desktop" in the configuration folder
// (none when it is unknown), starting what `executable` names at the time.
using ExecutableLookup = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> currentExecutable();
std::unique_ptr<Autostart> newXdgAutostart(std::optional<std::filesystem::path> configDir, ExecutableLookup executable);

// GTK's native file chooser, run on the UI thread whatever thread asks.
std::unique_ptr<FileDialogs> newGtkFileDialogs();
// Sound endpoints of the PulseAudio server (also PipeWire's).
std::unique_ptr<AudioSystem> newPulseAudioSystem();

}  // namespace mivra::platform::linux_backend
