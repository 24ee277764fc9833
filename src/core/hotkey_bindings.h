// What a hotkey manager is to register: changed from any thread, read by the
// hotkey thread when it re-registers.
#pragma once

#include <array>
#include <mutex>

#include "core/hotkey_parse.h"

namespace mivra {

class HotkeyBindings {
public:
    struct Values {
        ParsedHotkey screenshot;
        ParsedHotkey video;
        ParsedHotkey wholeScreen;
        ParsedHotkey lastRegion;
        bool enabled = true;

        // In registration order, the order of HotkeyKeys.
        std::array<ParsedHotkey, kHotkeyCount> inOrder() const { return {screenshot, video, wholeScreen, lastRegion}; }
    };

    explicit HotkeyBindings(const HotkeyKeys& keys) : values_(parsed(keys)) {}

    void update(const HotkeyKeys& keys) {
        Values values = parsed(keys);
        std::lock_guard lock(mu_);
        values.enabled = values_.enabled;
        values_ = values;
    }

    void setEnabled(bool enabled) {
        std::lock_guard lock(mu_);
        values_.enabled = enabled;
    }

    Values get() const {
        std::lock_guard lock(mu_);
        return values_;
    }

private:
    static Values parsed(const HotkeyKeys& keys) {
        return {parseHotkey(keys.screenshot), parseHotkey(keys.video), parseHotkey(keys.wholeScreen),
                parseHotkey(keys.lastRegion), true};
    }

    mutable std::mutex mu_;
    Values values_;
};

}  // namespace mivra
