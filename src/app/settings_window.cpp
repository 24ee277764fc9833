#include "app/settings_window.h"

#include "app/app.h"
#include "app/settings_data.h"
#include "core/ffmpeg.h"
#include "core/system_naming.h"
#include "web/bindings_script.h"

namespace mivra {

namespace {

constexpr int kSettingsWidth = 500;
constexpr int kSettingsHeight = 620;

}  // namespace

void App::OpenSettings() {
    if (auto open = settingsWin.get()) {
        open->Focus();
        return;
    }
    // The page's key capture must see every combination, the stored ones too.
    setHotkeysEnabled(false);
    auto w = NewWebWindow(backend_, t("settings.title"), web->settingsURL(), iconPath, kSettingsWidth, kSettingsHeight,
                          true);
    w->HideMinMax();
    bindSettings(w);
    // The window's own thread ends here; the record belongs to the UI thread.
    w->OnClosed = [this, gate = gate, raw = w.get()] {
        gate->post([this, raw] {
            if (settingsWin.get().get() == raw) settingsWin.set(nullptr);
            setHotkeysEnabled(true);
            warm(WarmEvent::WindowClosed);
        });
    };
    settingsWin.set(w);
    if (!w->Start()) {
        settingsWin.set(nullptr);
        setHotkeysEnabled(true);
        return;
    }
    warm(WarmEvent::WindowOpened);
}

std::shared_ptr<WebWindow> App::settingsWindow() { return settingsWin.get(); }

void App::setHotkeysEnabled(bool on) {
    if (hotkeys) hotkeys->SetEnabled(on);
}

void App::bindSettings(const std::shared_ptr<WebWindow>& w) {
    // Bindings run on the window's thread while it lives; a weak reference
    // keeps the window from owning itself through them.
    std::weak_ptr<WebWindow> weak = w;
    w->Bind("mivraI18n", [this] { return webI18n(); });
    w->Bind("mivraAbout", [this] { return webAbout(); });
    w->Bind("mivraGetMeta", [this] { return webMeta(); });
    w->Bind("mivraLoadAudioDevices", [this, weak] { loadAudioDevicesInto(weak); });
    w->Bind("mivraGetSettings", [this] {
        Settings s = cfg->Get();
        // The entry may have been removed behind the program's back.
        s.Autostart = backend_.autostart().IsAutostartEnabled();
        return s;
    });
    w->Bind("mivraSaveSettings", [this](const settingsEdit& edit) { applySettings(edit); });
    w->Bind("mivraFindFFmpeg", [ffmpeg = services_.ffmpeg] { return ffmpeg->Resolve(""); });
    w->Bind("mivraPickFFmpeg", [this] {
        executableDialog d = ffmpegPickDialog();
        return backend_.fileDialogs().OpenFileDialog(d.title, d.filters);
    });
    w->Bind("mivraFFmpegStatus", [ffmpeg = services_.ffmpeg](const std::string& path) {
        auto [version, found] = ffmpeg->Version(path);
        return webFFStatus{found, version};
    });
    w->Bind("mivraClose", [weak] {
        if (auto open = weak.lock()) open->Close();
    });
    // Starts an update attempt whose events go to this window's about view.
    w->Bind("mivraCheckUpdate", [this, weak](bool force) { return startUpdateCheck(force, weak.lock()); });
}

webMetaData App::webMeta() const {
    return buildWebMeta([this](std::string_view key) { return t(key); },
                        buildFPSValues(backend_.screens().MaxRefreshRate(), cfg->Get().FPS));
}

webAudioDeviceLists App::webAudioDevices() const {
    platform::AudioSystem& audio = backend_.audio();
    return buildWebAudioDevices(t("settings.audioDefault"), audio.AudioOutputDevices(), audio.AudioInputDevices());
}

webAboutData App::webAbout() const {
    const bool packaged = services_.update && services_.update->packaged;
    return buildWebAbout([this](std::string_view key) { return t(key); }, web->appIconURL(), packaged);
}

void App::loadAudioDevicesInto(std::weak_ptr<WebWindow> target) {
    // Listing endpoints can take a while; the page asked without waiting.
    // The default entry's text is read now: the task must not outlive what
    // it reads, and the App may be gone before it ends.
    const std::string defaultLabel = t("settings.audioDefault");
    platform::AudioSystem& audio = backend_.audio();
    // Nothing to stop: a listing ends by itself, and one not begun by the
    // time the program quits is skipped.
    tasks->Run(
        [defaultLabel, &audio, target = std::move(target)] {
            auto lists = buildWebAudioDevices(defaultLabel, audio.AudioOutputDevices(), audio.AudioInputDevices());
            if (auto w = target.lock()) w->Eval(PushScript("mivraAudioDevices", WebJson(lists)));
        },
        [] {});
}

void App::applySettings(const Settings& s) {
    applySettingsChange([&s](Settings& current) { current = s; });
}

void App::applySettings(const settingsEdit& edit) {
    applySettingsChange([&edit](Settings& current) { current = editedSettings(current, edit); });
}

void App::applySettingsChange(const std::function<void(Settings&)>& change) {
    // Failures of the file and of the autostart entry are not reported: the
    // store has taken the record either way, and the page closes as after
    // success. What is applied is what the store kept, normalised: an empty
    // hotkey string registers the default, as the store has it, not nothing.
    const Settings s = cfg->Change(change).settings;
    (void)backend_.autostart().SetAutostart(s.Autostart);
    // Still off while the window is open; they come back with these.
    if (hotkeys) hotkeys->Update(s.HotkeyScreenshot, s.HotkeyVideo);
    gate->post([this] { refreshTexts(); });
}

}  // namespace mivra
