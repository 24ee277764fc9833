// The global hotkeys: a screenshot, recording, and the optional whole screen
// and last region. The manager keeps their registrations on a thread of its
// own; the strings are in the format of core/hotkey_parse.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/hotkey_parse.h"

namespace mivra::platform {

// Run on the hotkey thread, which handles nothing else meanwhile: they only
// hand their command to the UI thread.
struct HotkeyCallbacks {
    std::function<void()> OnScreenshot;
    std::function<void()> OnVideo;
    std::function<void()> OnWholeScreen;
    std::function<void()> OnLastRegion;

    // The callback of the hotkey at `index` in the order of HotkeyKeys.
    const std::function<void()>& at(size_t index) const {
        switch (index) {
            case 0:
                return OnScreenshot;
            case 1:
                return OnVideo;
            case 2:
                return OnWholeScreen;
            default:
                return OnLastRegion;
        }
    }
};

// Registrations carry "no repeat": holding a hotkey fires it once. A
// combination the system refuses (another program holds it) or one without a
// key is silently left unregistered; the others are still attempted. When two
// are the same combination the earlier in HotkeyKeys gets it. Destroying the
// manager drops its registrations and ends its thread.
class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;

    // Starts the hotkey thread and returns once it has attempted the first
    // registration.
    virtual void Start() = 0;

    // Both return at once; the hotkey thread re-registers shortly after.
    // While disabled, Update only stores the strings.
    virtual void Update(const HotkeyKeys& keys) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace mivra::platform
