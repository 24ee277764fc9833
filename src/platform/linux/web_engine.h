// One web window of the web host process (web_host.h) on WebKitGTK. Used on
// the host's UI thread only; the program's side of a window is web_view.h's
// WebView, which reaches it over the host's socket.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/web_view.h"

namespace mivra::platform::linux_backend {

struct WebKitApi;

// What a window reports, on the UI thread.
struct EngineWindowEvents {
    // A text a document of ours posted.
    std::function<void(std::string)> message;
    // The user (or RequestClose) asked to close; the window stays open until
    // Destroy.
    std::function<void()> closeRequested;
    // The window is gone; the last call.
    std::function<void()> closed;
};

class EngineWindow {
public:
    virtual ~EngineWindow() = default;
    virtual void Navigate(const std::string& url) = 0;
    virtual void Eval(const std::string& script) = 0;
    virtual void Focus() = 0;
    // As the close button does: reaches EngineWindowEvents::closeRequested.
    virtual void RequestClose() = 0;
    // Closes the window now (its `closed` follows); an answer to a close
    // request.
    virtual void Destroy() = 0;
    // The refusal of a close request the user made.
    virtual void Beep() = 0;
};

// Opens the window on the UI thread of a process whose GTK is initialised.
// Dropping the handle leaves the window open.
Result<std::unique_ptr<EngineWindow>> openEngineWindow(const WebKitApi& webkit, const WebViewOptions& options,
                                                       EngineWindowEvents events);

// Starts the web process that the windows of `dataFolder` will share, before
// the first of them is asked for. Only the first call, or the first window,
// decides the data folder.
void warmEngine(const WebKitApi& webkit, const std::filesystem::path& dataFolder);

}  // namespace mivra::platform::linux_backend
