// A top-level window filled by an embedded web engine. The portable web
// window (web/web_window.h) decides what runs; the engine owns the window,
// its threads and the transport of messages between page and native code.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mivra::platform {

struct WebViewOptions {
    std::string title;
    // Client size in device-independent pixels (96 DPI units); the engine
    // scales it for the display, shrinks it to the monitor's work area and
    // centres the window there.
    int width = 0;
    int height = 0;
    bool fixed = false;     // no sizing border, no maximize box
    bool noMinMax = false;  // no minimize or maximize box
    std::string iconPath;   // UTF-8; empty or unreadable keeps the engine's icon
    std::filesystem::path dataFolder;
    // A JavaScript function expression. At the start of every top-level
    // document, before any page script, the engine calls it with one
    // argument: a function taking a text that the engine delivers to
    // WebViewEvents::OnMessage.
    std::string bridgeScript;
};

// What the engine reports. The engine holds the object until OnClosed has
// returned and then releases it.
class WebViewEvents {
public:
    virtual ~WebViewEvents() = default;

    // A text the page posted. Messages of one window are delivered one at a
    // time in arrival order, on a thread of that window that no other
    // window or the tray waits for, so a handler may block.
    virtual void OnMessage(const std::string& message) = 0;

    // The user asked to close the window (close button, Alt+F4, task bar).
    // False keeps it open; the engine then beeps.
    virtual bool OnCloseRequest() = 0;

    // The window is gone and no OnMessage runs any more; the last call.
    virtual void OnClosed() = 0;
};

// A handle of one open window. The operations may be called from any
// thread; they queue their work for the window in call order and are
// ignored once the window is gone. Dropping the handle leaves the window
// open.
class WebView {
public:
    virtual ~WebView() = default;

    // Starts loading the page.
    virtual void Navigate(const std::string& url) = 0;
    // Runs script in the current document; its result is dropped.
    virtual void Eval(const std::string& script) = 0;
    // Restores the window if minimised and brings it to the front.
    virtual void Focus() = 0;
    // Asks the window to close, as the user would; the close request
    // reaches WebViewEvents::OnCloseRequest.
    virtual void Close() = 0;
};

}  // namespace mivra::platform
