#include <cstdio>

#include "app/app.h"
#include "core/embedded.h"
#include "core/png.h"

namespace mivra {

namespace {

// The optional hotkeys are shown only when set.
std::string withHotkey(const std::string& text, const std::string& hotkey) {
    return hotkey.empty() ? text : text + " (" + hotkey + ")";
}

}  // namespace

Status App::buildTray() {
    auto created = mw->CreateTrayIcon();
    if (!created) return created.error();
    tray = std::move(created).value();
    if (trayIcon) tray->SetPicture(*trayIcon);
    tray->Show();

    miScreenshot = tray->AddAction(icon("screenshot"), [this] { TakeScreenshot(); });
    miRecord = tray->AddAction(icon("record"), [this] { ToggleRecording(); });
    // Disabled until a rectangle has been selected.
    miLastRegion = tray->AddAction(icon("screenshot"), [this] { TakeLastRegion(); });
    tray->SetActionEnabled(miLastRegion, lastRegion.known);
    miWholeScreen = tray->AddAction(icon("screenshot"), [this] { TakeWholeScreen(); });
    miTimer = tray->AddAction(icon("screenshot"), [this] { ToggleTimer(); });
    tray->AddSeparator();
    miHistory = tray->AddAction(icon("history"), [this] { OpenHistory(); });
    tray->AddSeparator();
    miSettings = tray->AddAction(icon("settings"), [this] { OpenSettings(); });
    tray->AddSeparator();
    miQuit = tray->AddAction(icon("quit"), [this] { Quit(); });

    // The right button opens the menu by itself; a double click is only its
    // first press.
    // The right button's menu may lead to Settings: its engine starts meanwhile.
    tray->OnButtonDown([this](platform::MouseButton button) {
        if (button == platform::MouseButton::Left) screenshotPressed();
        if (button == platform::MouseButton::Right) warm(WarmEvent::TrayMenuOpened);
    });
    refreshTexts();
    return {};
}

void App::refreshTexts() {
    if (!tray) return;
    const Settings s = cfg->Get();
    tray->SetActionText(miScreenshot, withHotkey(t("tray.screenshot"), s.HotkeyScreenshot));
    tray->SetActionText(miRecord, withHotkey(t("tray.record"), s.HotkeyVideo));
    tray->SetActionText(miLastRegion, withHotkey(t("tray.lastRegion"), s.HotkeyLastRegion));
    tray->SetActionText(miWholeScreen, withHotkey(t("tray.wholeScreen"), s.HotkeyWholeScreen));
    tray->SetActionText(miTimer, timerItemText());
    tray->SetActionText(miHistory, t("tray.history"));
    tray->SetActionText(miSettings, t("tray.settings"));
    tray->SetActionText(miQuit, t("tray.quit"));
    // The tooltip tells what is going on (a recording, a download), which a
    // save in the settings window does not change.
    tray->SetTooltip(tipText());
}

const platform::Icon* App::icon(const std::string& name) {
    auto it = iconCache.find(name);
    if (it == iconCache.end()) it = iconCache.emplace(name, loadIcon(name)).first;
    return it->second.get();
}

std::unique_ptr<platform::Icon> App::loadIcon(const std::string& name) {
    auto data = EmbeddedFile("files/icons/" + name + ".png");
    if (!data) return nullptr;
    auto image = DecodePNG(*data);
    if (!image) return nullptr;
    return backend_.IconFromImage(*image);
}

}  // namespace mivra
