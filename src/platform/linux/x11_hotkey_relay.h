// While a window of ours holds the keyboard grab (the selection overlay),
// the hotkeys' passive grabs on the root window cannot fire: X sends every
// key to the grabbing window. That window hands each fresh press to the
// relay, so a hotkey pressed meanwhile is not lost; its command is posted to
// the UI thread and runs once the window's nested loop has ended, as on
// Windows. The backend owns one relay and hands it to its hotkey managers
// and its overlay windows; any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "core/hotkey_bindings.h"
#include "platform/hotkeys.h"
#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

class HotkeyRelay {
public:
    // What the started manager answers: its bindings and callbacks, copied.
    using Source = std::function<std::pair<HotkeyBindings::Values, HotkeyCallbacks>()>;

    // The started manager `owner` answers from now on.
    void attach(const void* owner, Source source) {
        std::lock_guard lock(mu_);
        owner_ = owner;
        source_ = std::move(source);
    }
    // `owner` is going; a later manager's attachment stays.
    void detach(const void* owner) {
        std::lock_guard lock(mu_);
        if (owner_ != owner) return;
        owner_ = nullptr;
        source_ = nullptr;
    }

    // Fires the started manager's callback for the hotkey that `key` (a
    // press on `display`, not a key repeat) makes, unless the hotkeys are
    // disabled; true when one matched.
    bool relay(Display* display, const XKeyEvent& key);

private:
    std::mutex mu_;
    const void* owner_ = nullptr;
    Source source_;
};

}  // namespace mivra::platform::linux_backend
