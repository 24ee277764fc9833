// The notification-area icon: its menu, the texts of its items in the
// interface language and the tooltip that tells what is going on.
//
// Thread rule: UI thread only. Work elsewhere reaches it by posting through
// the UiGate. Before Show and after Remove there is no icon; what is set
// meanwhile (the tooltip's state, the countdown, the last-region item) is
// kept and shown when the icon is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/result.h"
#include "platform/backend.h"

namespace mivra {

// What the menu's items and the icon's buttons do; each runs on the UI thread.
struct TrayActions {
    std::function<void()> screenshot, record, lastRegion, wholeScreen, timer, history, settings, quit;
    std::function<void(platform::MouseButton)> buttonDown;
};

// What the tooltip tells besides a countdown, which goes before it.
enum class TrayTip { idle, recording, downloading };

class TrayMenu {
public:
    // `picture` is the icon's image; without one the system's default shows.
    TrayMenu(platform::Backend& backend, const Config& cfg, std::unique_ptr<platform::Icon> picture)
        : backend_(backend), cfg_(cfg), picture_(std::move(picture)) {}

    // Puts the icon with its menu into the notification area.
    Status Show(platform::MainWindow& mw, TrayActions actions);
    // Takes the icon out of the notification area for good.
    void Remove();

    // Every text again, in the current language and with the current
    // hotkeys; the tooltip keeps what it tells.
    void RefreshTexts();

    // A recording's or a download's tooltip; `percent` of a download, -1
    // while none is known.
    void ShowTip(TrayTip what, int percent = -1);
    TrayTip tip() const { return tip_; }

    // The screenshot timer's seconds left, or nothing once no countdown
    // runs: the tooltip counts down and the timer's item offers to cancel.
    void ShowCountdown(std::optional<int64_t> secondsLeft);

    // "Last region again" is greyed out until a rectangle is known.
    void SetLastRegionEnabled(bool enabled);

private:
    std::string tipText() const;
    std::string timerItemText() const;
    std::string t(std::string_view key) const;
    // Pictures of the menu's items by name; a name that failed is kept as null.
    const platform::Icon* icon(const std::string& name);

    platform::Backend& backend_;
    const Config& cfg_;
    std::unique_ptr<platform::Icon> picture_;
    std::unique_ptr<platform::TrayIcon> tray_;
    platform::TrayIcon::ActionId miScreenshot = -1, miRecord = -1, miLastRegion = -1, miWholeScreen = -1, miTimer = -1,
                                 miHistory = -1, miSettings = -1, miQuit = -1;
    std::map<std::string, std::unique_ptr<platform::Icon>> icons_;

    TrayTip tip_ = TrayTip::idle;
    int tipPercent_ = -1;
    std::optional<int64_t> countdown_;
    bool lastRegionEnabled_ = false;
};

}  // namespace mivra
