// A top-level window showing one page of the local web server, with the
// native bindings its page calls and the pushes native code makes into it.
// Behind the results and settings windows.
//
// Lifetime and threads, for every web window:
// - The window is shared: its owner keeps a std::shared_ptr while it wants
//   it, and the engine keeps it alive until the window is gone. Everything
//   else (a task pushing into the page, a binding that needs its window)
//   holds a std::weak_ptr, which answers "gone" (an empty lock) once the
//   window object is; a binding never captures its own window.
// - Bindings and OnClosed run on the window's binding thread, one at a
//   time, between Start and the window's end. A call that arrives after the
//   window has closed runs nothing.
// - Bindings and OnClosed may capture the owner that made them (a feature).
//   An owner that may go while its window is open calls Retire first: from
//   then on no binding or OnClosed runs (a page's call is answered with the
//   error "gone"), and Retire returns once the one running, if any, has
//   returned.
// - Eval, Focus and Close may be called from any thread after Start; they
//   do nothing before the window exists and after it closed.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/backend.h"
#include "platform/web_view.h"
#include "web/bindings.h"

namespace mivra {

class WebWindow {
public:
    // Set by NewWebWindow; read-only afterwards.
    const std::string title;
    const std::string url;
    const std::string iconPath;  // empty: the engine's own icon
    const int width;             // client size in device-independent pixels
    const int height;
    const bool fixed;

    // Called once the window is gone, on the thread that ran its bindings;
    // set before Start. Not called after Retire.
    std::function<void()> OnClosed;

    // Creator side, before Start. A binding runs on the window's binding
    // thread with arguments already decoded to its parameter types.
    template <class F>
    void Bind(std::string name, F fn) {
        binds.Add(std::move(name), MakeBinding(std::move(fn)));
    }
    void GuardClose() { guardClose = true; }
    void HideMinMax() { noMinMax = true; }

    // Creates the window and starts loading the page; false when the web view
    // cannot be created. Returns without waiting for the page. At most once.
    bool Start();

    // Any thread, after Start; ignored before the window exists and after it
    // closed. Eval runs script in the page without waiting for it.
    void Eval(const std::string& script);
    void Focus();
    // Closes without asking the page.
    void Close();
    // What a page's confirmation binding calls once it agreed to close.
    void ConfirmClose();

    // The owner is going: no binding and no OnClosed runs after this
    // returns, and none is running. Not from a binding or OnClosed (it would
    // wait for itself).
    void Retire();

private:
    friend std::shared_ptr<WebWindow> NewWebWindow(platform::Backend&, std::string, std::string, std::string, int, int,
                                                   bool);
    friend class WebWindowEvents;

    WebWindow(platform::Backend& backend, std::string title, std::string url, std::string iconPath, int width,
              int height, bool fixed);

    bool mayClose();
    // Runs fn as one call of the owner's code unless the window has been
    // retired; false when it did not run.
    bool asOwnerCall(const std::function<void()>& fn);
    // The web view when the window is open, else null.
    platform::WebView* get();

    platform::Backend& backend_;
    std::weak_ptr<WebWindow> self_;
    Bindings binds;
    bool noMinMax = false;
    bool guardClose = false;
    bool started = false;

    std::mutex mu;  // guards wv, closed, closeAllowed; never held around an engine call
    std::unique_ptr<platform::WebView> wv;
    bool closed = false;
    bool closeAllowed = false;  // once set, the close guard lets every request through

    std::mutex callMu;  // guards the two below; held only to count calls
    std::condition_variable callEnded;
    int ownerCalls = 0;  // bindings and OnClosed running now
    bool retired = false;
};

// A window that is not shown until Start.
// Where every web window keeps the engine's data, so they share its caches.
std::filesystem::path WebDataFolder(platform::Backend& backend);

std::shared_ptr<WebWindow> NewWebWindow(platform::Backend& backend, std::string title, std::string url,
                                        std::string iconPath, int width, int height, bool fixed);

}  // namespace mivra
