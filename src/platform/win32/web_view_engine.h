// The web windows of the Windows backend, split by concern:
//   web_view_runtime.cpp  finds the WebView2 runtime on this machine;
//   web_view_browser.cpp  embeds a WebView2 browser in a window (COM glue);
//   web_view_window.cpp   the window, its thread, its loop and its queues.
// The window part only knows the embedded browser through BrowserHost, so it
// runs (and is tested) without a runtime.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/webview2_discovery.h"
#include "platform/win32/win32_backend.h"

// After <windows.h>, which it needs.
#include <objbase.h>

namespace mivra::platform::win32 {

// ---- Runtime location

// Where discovery reads the registry: the real hive and view, or a
// throwaway key in tests.
struct RegistryPlace {
    HKEY root;
    std::wstring prefix;  // put in front of every key; ends in a backslash unless empty
    REGSAM view;          // KEY_WOW64_32KEY for the 32-bit view
};

// The places this machine keeps what WebView2 discovery reads (see
// core/webview2_discovery.h); the fixed-version folder always comes from
// this process's environment.
struct RuntimePlaces {
    RegistryPlace currentUser;
    RegistryPlace localMachine;
    std::filesystem::path programFilesX86;
    std::filesystem::path localAppData;
    std::filesystem::path executableFolder;
};

RuntimePlaces thisMachinesRuntimePlaces();

// The runtime to load; "not found" when there is none.
Result<WebView2Runtime> findWebView2Runtime(const RuntimePlaces& places);

// The version in a library's version resource ("a.b.c.d"), if it has one.
std::optional<std::string> libraryFileVersion(const std::filesystem::path& library);

// Environment options for the runtime's entry point: the oldest runtime
// version this program is written for, nothing else set. A new reference,
// the caller's to release.
IUnknown* newEnvironmentOptions();

// ---- The embedded browser, as the window sees it

// Every call is made on the window's thread.
class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    virtual void navigate(const std::string& url) = 0;
    // Runs script in the current document; the result is dropped.
    virtual void executeScript(const std::string& script) = 0;
    // Makes the browser fill this part of the window's client area.
    virtual void fill(const RECT& client) = 0;
    // Gives the browser the keyboard focus.
    virtual void focus() = 0;
    // The window moved on the screen.
    virtual void windowMoved() = 0;
};

// What a browser calls back, on the window's thread.
struct BrowserCallbacks {
    // A text the page posted.
    std::function<void(std::string)> message;
    // Creation finished: the browser, ready for navigation with the bridge
    // installed, or why it could not be made. Called exactly once, from the
    // thread's message loop or from within the factory.
    std::function<void(Result<std::unique_ptr<BrowserHost>>)> created;
    // The browser's own process has ended (the runtime updating itself, or a
    // crash): this browser is dead and the window has to go.
    std::function<void()> gone;
};

// What a web window does when one of the runtime's processes fails: a page
// whose renderer crashed or hangs is loaded again; when the browser process
// itself ended, the window closes, so that the next opening starts a fresh
// browser (the runtime may have updated itself); the runtime restarts its
// other helper processes by itself.
enum class ProcessFailureResponse { Ignore, Reload, CloseWindow };
ProcessFailureResponse processFailureResponse(int processFailedKind);

// Starts embedding a browser in the hidden window `parent`; the thread is in
// a single-threaded COM apartment and runs its message loop until `created`
// has been called.
using BrowserFactory = std::function<void(HWND parent, const WebViewOptions& options, BrowserCallbacks callbacks)>;

// WebView2 browsers of the runtime in `places`, which each browser looks for
// and loads anew: a runtime that updated itself lives in a new folder. The
// error "web view not available" when there is no runtime.
Result<BrowserFactory> webView2Browsers(RuntimePlaces places);
Result<BrowserFactory> webView2Browsers();  // this machine's

// ---- The window

inline constexpr wchar_t kWebWindowClass[] = L"MivraWebWnd";

// How long a web window may take to get its browser. A runtime that never
// answers must not hold the creator (the UI thread) for longer.
inline constexpr std::chrono::milliseconds kBrowserCreationTimeout{20000};

// Opens a web window on a thread of its own and returns once its browser
// exists (nothing navigated yet). A browser whose creation fails is asked
// for once more. Fails with "web view not available" when the second attempt
// fails too or `creationTimeout` has passed, having left no window behind;
// the window's thread ends then too.
Result<std::unique_ptr<WebView>> openWebWindow(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events,
                                               BrowserFactory browsers,
                                               std::chrono::milliseconds creationTimeout = kBrowserCreationTimeout);

// Creates a WebView2 environment for `dataFolder` on a thread of its own and
// holds it, so that the runtime's browser process runs before the first
// window asks for it (Backend::WarmWebEngine); returns at once. Nothing
// happens while one is held or there is no runtime.
void warmWebView2(const std::filesystem::path& dataFolder);
// Lets go of that environment; the browser process stays while a window
// uses it (Backend::ReleaseWebEngine).
void releaseWebView2();

// The engine behind Backend::CreateWebView.
Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events);

}  // namespace mivra::platform::win32
