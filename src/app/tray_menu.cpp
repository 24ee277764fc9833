#include "app/tray_menu.h"

#include "core/countdown.h"
#include "core/embedded.h"
#include "core/i18n.h"
#include "core/png.h"

namespace mivra {

namespace {

// The optional hotkeys are shown only when set.
std::string withHotkey(const std::string& text, const std::string& hotkey) {
    return hotkey.empty() ? text : text + " (" + hotkey + ")";
}

}  // namespace

Status TrayMenu::Show(platform::MainWindow& mw, TrayActions actions) {
    auto created = mw.CreateTrayIcon();
    if (!created) return created.error();
    tray_ = std::move(created).value();
    if (picture_) tray_->SetPicture(*picture_);
    tray_->Show();

    miScreenshot = tray_->AddAction(icon("screenshot"), std::move(actions.screenshot));
    miRecord = tray_->AddAction(icon("record"), std::move(actions.record));
    miLastRegion = tray_->AddAction(icon("screenshot"), std::move(actions.lastRegion));
    tray_->SetActionEnabled(miLastRegion, lastRegionEnabled_);
    miWholeScreen = tray_->AddAction(icon("screenshot"), std::move(actions.wholeScreen));
    miTimer = tray_->AddAction(icon("screenshot"), std::move(actions.timer));
    tray_->AddSeparator();
    miHistory = tray_->AddAction(icon("history"), std::move(actions.history));
    tray_->AddSeparator();
    miSettings = tray_->AddAction(icon("settings"), std::move(actions.settings));
    tray_->AddSeparator();
    miQuit = tray_->AddAction(icon("quit"), std::move(actions.quit));

    // The right button opens the menu by itself; a double click is only its
    // first press.
    tray_->OnButtonDown(std::move(actions.buttonDown));
    RefreshTexts();
    return {};
}

void TrayMenu::Remove() {
    if (!tray_) return;
    tray_->Remove();
    tray_.reset();
}

void TrayMenu::RefreshTexts() {
    if (!tray_) return;
    const Settings s = cfg_.Get();
    tray_->SetActionText(miScreenshot, withHotkey(t("tray.screenshot"), s.HotkeyScreenshot));
    tray_->SetActionText(miRecord, withHotkey(t("tray.record"), s.HotkeyVideo));
    tray_->SetActionText(miLastRegion, withHotkey(t("tray.lastRegion"), s.HotkeyLastRegion));
    tray_->SetActionText(miWholeScreen, withHotkey(t("tray.wholeScreen"), s.HotkeyWholeScreen));
    tray_->SetActionText(miTimer, timerItemText());
    tray_->SetActionText(miHistory, t("tray.history"));
    tray_->SetActionText(miSettings, t("tray.settings"));
    tray_->SetActionText(miQuit, t("tray.quit"));
    // The tooltip tells what is going on (a recording, a download), which a
    // save in the settings window does not change.
    tray_->SetTooltip(tipText());
}

void TrayMenu::ShowTip(TrayTip what, int percent) {
    tip_ = what;
    tipPercent_ = percent;
    if (tray_) tray_->SetTooltip(tipText());
}

void TrayMenu::ShowCountdown(std::optional<int64_t> secondsLeft) {
    countdown_ = secondsLeft;
    if (!tray_) return;
    tray_->SetTooltip(tipText());
    tray_->SetActionText(miTimer, timerItemText());
}

void TrayMenu::SetLastRegionEnabled(bool enabled) {
    lastRegionEnabled_ = enabled;
    if (tray_) tray_->SetActionEnabled(miLastRegion, enabled);
}

std::string TrayMenu::tipText() const {
    // The countdown is short and the user waits for it; a recording's or a
    // download's tooltip comes back after it.
    if (countdown_) return withSeconds(t("tray.countdown"), *countdown_);
    switch (tip_) {
        case TrayTip::recording:
            return t("tray.recording");
        case TrayTip::downloading:
            // Without a declared length there is no percentage to show.
            if (tipPercent_ < 0) return t("ffmpeg.downloading");
            return t("ffmpeg.downloading") + " " + std::to_string(tipPercent_) + "%";
        case TrayTip::idle:
            break;
    }
    return t("tray.tooltip");
}

std::string TrayMenu::timerItemText() const {
    return countdown_ ? t("tray.timerCancel") : withSeconds(t("tray.timer"), cfg_.Get().TimerSeconds);
}

std::string TrayMenu::t(std::string_view key) const { return translate(cfg_.Get().Language, key); }

const platform::Icon* TrayMenu::icon(const std::string& name) {
    auto it = icons_.find(name);
    if (it != icons_.end()) return it->second.get();
    std::unique_ptr<platform::Icon> made;
    if (auto data = EmbeddedFile("files/icons/" + name + ".png")) {
        if (auto image = DecodePNG(*data)) made = backend_.IconFromImage(*image);
    }
    return icons_.emplace(name, std::move(made)).first->second.get();
}

}  // namespace mivra
