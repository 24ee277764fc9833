// A top-level window showing one page of the local web server, with the
// native bindings its page calls and the pushes native code makes into it.
// Behind the results and settings windows.
#pragma once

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
    // set before Start.
    std::function<void()> OnClosed;

    // Creator side, before Start. A binding runs on the window's binding
    // thread with arguments already decoded to its parameter types. A binding
    // may keep a plain pointer to its window: bindings run only while the
    // window is alive.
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

private:
    friend std::shared_ptr<WebWindow> NewWebWindow(platform::Backend&, std::string, std::string, std::string, int, int,
                                                   bool);
    friend class WebWindowEvents;

    WebWindow(platform::Backend& backend, std::string title, std::string url, std::string iconPath, int width,
              int height, bool fixed);

    bool mayClose();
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
};

// A window that is not shown until Start.
// Where every web window keeps the engine's data, so they share its caches.
std::filesystem::path WebDataFolder(platform::Backend& backend);

std::shared_ptr<WebWindow> NewWebWindow(platform::Backend& backend, std::string title, std::string url,
                                        std::string iconPath, int width, int height, bool fixed);

}  // namespace mivra
