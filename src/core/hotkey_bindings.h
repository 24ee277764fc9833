// What a hotkey manager is to register: changed from any thread, read by the
// hotkey thread when it re-registers.
#pragma once

#include <mutex>
#include <string_view>

#include "core/hotkey_parse.h"

namespace mivra {

class HotkeyBindings {
public:
    struct Values {
        ParsedHotkey screenshot;
        ParsedHotkey video;
        bool enabled = true;
    };

    HotkeyBindings(std::string_view screenshotKeys, std::string_view videoKeys)
        : values_{parseHotkey(screenshotKeys), parseHotkey(videoKeys), true} {}

    void update(std::string_view screenshotKeys, std::string_view videoKeys) {
        ParsedHotkey screenshot = parseHotkey(screenshotKeys);
        ParsedHotkey video = parseHotkey(videoKeys);
        std::lock_guard lock(mu_);
        values_.screenshot = screenshot;
        values_.video = video;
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
    mutable std::mutex mu_;
    Values values_;
};

}  // namespace mivra
