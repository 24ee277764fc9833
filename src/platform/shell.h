// The hidden main window with the UI thread's loop, and the notification icon.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace mivra::platform {

enum class MouseButton { Left, Middle, Right, Other };

// A picture for the notification icon or a menu action.
class Icon {
public:
    virtual ~Icon() = default;
};

// The notification-area icon with its context menu.
class TrayIcon {
public:
    using ActionId = int;

    virtual ~TrayIcon() = default;
    virtual void SetPicture(const Icon& picture) = 0;
    virtual void SetTooltip(const std::string& text) = 0;
    virtual void Show() = 0;
    // Appends an enabled menu action; `triggered` runs on the UI thread.
    virtual ActionId AddAction(const Icon* picture, std::function<void()> triggered) = 0;
    virtual void AddSeparator() = 0;
    virtual void SetActionText(ActionId action, const std::string& text) = 0;
    // A disabled action is shown greyed and cannot be chosen.
    virtual void SetActionEnabled(ActionId action, bool enabled) = 0;
    // Called on the UI thread when a mouse button goes down on the icon.
    virtual void OnButtonDown(std::function<void(MouseButton)> handler) = 0;
    // Removes the icon from the notification area for good.
    virtual void Remove() = 0;
};

// The hidden main window: owner of the UI thread's loop, message boxes and
// the notification icon.
class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Queues fn for the UI thread; callable from any thread. Queued functions
    // run only when control is in the main loop itself, never inside a nested
    // loop (a message box, the selection overlay), while window events and
    // tray clicks are still handled there.
    virtual void Post(std::function<void()> fn) = 0;

    // Runs the main loop until QuitLoop.
    virtual void RunLoop() = 0;
    virtual void QuitLoop() = 0;

    // A modal error message box with an OK button; returns when closed.
    virtual void ShowErrorBox(const std::string& title, const std::string& text) = 0;

    // A modal question box with Yes and No buttons; true only for Yes.
    virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;

    virtual Result<std::unique_ptr<TrayIcon>> CreateTrayIcon() = 0;

    // The user signs out or the system shuts down: `finish` runs on the UI
    // thread before the session ends, and while `hasWork` says there is
    // something worth finishing the system is asked to wait and shows
    // `reason`. A system that ends sessions without asking leaves both
    // unused.
    virtual void OnSessionEnd(std::function<bool()> hasWork, std::string reason, std::function<void()> finish) {
        (void)hasWork;
        (void)reason;
        (void)finish;
    }
};

}  // namespace mivra::platform
