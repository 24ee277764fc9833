// The web windows of the Windows backend, split by concern:
//   web_view_runtime.cpp  finds the installed WebView2 runtime;
//   web_view_browser.cpp  embeds a WebView2 browser in a window (COM glue);
//   web_view_window.cpp   the window, its thread, its loop and its queues.
// The window part only knows the embedded browser through BrowserHost, so it
// runs (and is tested) without a runtime.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

// ---- Runtime location

// One place where the Evergreen WebView2 runtime registers an installation:
// the runtime's EdgeUpdate client key, whose value "pv" holds the installed
// version, and the folder that holds a subfolder per version.
struct RuntimeRegistration {
    HKEY root;
    std::wstring clientKey;
    REGSAM view;  // KEY_WOW64_32KEY where the key lives in the 32-bit view
    std::filesystem::path applicationFolder;
};

// The machine-wide installation, then the current user's.
std::vector<RuntimeRegistration> runtimeRegistrations();

// The embedded-browser library (EBWebView\x64\EmbeddedBrowserWebView.dll) of
// the first registration with an installed version whose folder holds it;
// the error "not found" when none has.
Result<std::filesystem::path> findRuntimeLibrary(const std::vector<RuntimeRegistration>& registrations);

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
};

// Starts embedding a browser in the hidden window `parent`; the thread is in
// a single-threaded COM apartment and runs its message loop until `created`
// has been called.
using BrowserFactory = std::function<void(HWND parent, const WebViewOptions& options, BrowserCallbacks callbacks)>;

// WebView2 browsers, once the installed runtime has been found and loaded;
// the error "web view not available" otherwise.
Result<BrowserFactory> webView2Browsers();

// ---- The window

inline constexpr wchar_t kWebWindowClass[] = L"MivraWebWnd";

// Opens a web window on a thread of its own and returns once its browser
// exists (nothing navigated yet), or fails with "web view not available"
// having left no window or thread behind.
Result<std::unique_ptr<WebView>> openWebWindow(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events,
                                               BrowserFactory browsers);

// The engine behind Backend::CreateWebView.
Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events);

}  // namespace mivra::platform::win32
