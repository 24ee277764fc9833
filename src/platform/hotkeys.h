// The two global hotkeys. The manager keeps their registrations on a thread
// of its own; the strings are in the format of core/hotkey_parse.h.
#pragma once

#include <functional>
#include <string>

namespace mivra::platform {

// Run on the hotkey thread, which handles nothing else meanwhile: they only
// hand their command to the UI thread.
struct HotkeyCallbacks {
    std::function<void()> OnScreenshot;
    std::function<void()> OnVideo;
};

// Registrations carry "no repeat": holding a hotkey fires it once. A
// combination the system refuses (another program holds it) or one without a
// key is silently left unregistered; the other hotkey is still attempted. When
// both are the same combination the screenshot hotkey gets it. Destroying the
// manager drops its registrations and ends its thread.
class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;

    // Starts the hotkey thread and returns once it has attempted the first
    // registration.
    virtual void Start() = 0;

    // Both return at once; the hotkey thread re-registers shortly after.
    // While disabled, Update only stores the strings.
    virtual void Update(const std::string& screenshotKeys, const std::string& videoKeys) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace mivra::platform
