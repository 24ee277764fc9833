#include "app/settings_window.h"

#include <random>

#include "app/publisher.h"
#include "app/settings_data.h"
#include "core/ffmpeg.h"
#include "core/i18n.h"
#include "core/image.h"
#include "core/image_files.h"
#include "core/system_naming.h"
#include "web/bindings_script.h"
#include "web/web_window.h"

namespace mivra {

namespace {

constexpr int kSettingsWidth = 500;
constexpr int kSettingsHeight = 620;

}  // namespace

SettingsWindow::SettingsWindow(Deps deps) : deps_(std::move(deps)) {}

SettingsWindow::~SettingsWindow() {
    // A window still open calls into this object no more.
    if (auto win = Window()) win->Retire();
}

void SettingsWindow::Open() {
    if (auto open = Window()) {
        open->Focus();
        return;
    }
    // The page's key capture must see every combination, the stored ones too.
    setHotkeysEnabled(false);
    auto w = NewWebWindow(deps_.backend, t("settings.title"), deps_.web.settingsURL(), deps_.appIconPath,
                          kSettingsWidth, kSettingsHeight, true);
    w->HideMinMax();
    bind(w);
    // The window's own thread ends here; the record belongs to the UI thread.
    w->OnClosed = [this, gate = deps_.gate, raw = w.get()] {
        gate->Post([this, raw] {
            if (Window().get() == raw) setWindow(nullptr);
            setHotkeysEnabled(true);
            if (deps_.warm) deps_.warm(WarmEvent::WindowClosed);
        });
    };
    setWindow(w);
    if (!w->Start()) {
        setWindow(nullptr);
        setHotkeysEnabled(true);
        return;
    }
    if (deps_.warm) deps_.warm(WarmEvent::WindowOpened);
}

void SettingsWindow::Close() {
    if (auto w = Window()) w->Close();
}

std::shared_ptr<WebWindow> SettingsWindow::Window() {
    std::lock_guard lock(mu_);
    return win_;
}

void SettingsWindow::setWindow(std::shared_ptr<WebWindow> w) {
    std::lock_guard lock(mu_);
    win_ = std::move(w);
}

void SettingsWindow::setHotkeysEnabled(bool on) {
    if (deps_.setHotkeysEnabled) deps_.setHotkeysEnabled(on);
}

std::string SettingsWindow::t(std::string_view key) const { return translate(deps_.cfg.Get().Language, key); }

std::map<std::string, std::string> SettingsWindow::i18n() const { return webI18nFor(deps_.cfg.Get().Language); }

void SettingsWindow::bind(const std::shared_ptr<WebWindow>& w) {
    // Bindings run on the window's thread while it lives; a weak reference
    // keeps the window from owning itself through them.
    std::weak_ptr<WebWindow> weak = w;
    w->Bind("mivraI18n", [this] { return i18n(); });
    w->Bind("mivraAbout", [this] { return About(); });
    w->Bind("mivraGetMeta", [this] { return Meta(); });
    w->Bind("mivraLoadAudioDevices", [this, weak] { loadAudioDevicesInto(weak); });
    w->Bind("mivraGetSettings", [this] {
        Settings s = deps_.cfg.Get();
        // The entry may have been removed behind the program's back.
        s.Autostart = deps_.backend.autostart().IsAutostartEnabled();
        return s;
    });
    w->Bind("mivraSaveSettings", [this](const settingsEdit& edit) { Apply(edit); });
    w->Bind("mivraFindFFmpeg", [ffmpeg = deps_.ffmpeg] { return ffmpeg->Resolve(""); });
    w->Bind("mivraPickFFmpeg", [this] {
        executableDialog d = ffmpegPickDialog();
        return deps_.backend.fileDialogs().OpenFileDialog(d.title, d.filters);
    });
    w->Bind("mivraFFmpegStatus", [ffmpeg = deps_.ffmpeg](const std::string& path) {
        auto [version, found] = ffmpeg->Version(path);
        return webFFStatus{found, version};
    });
    w->Bind("mivraClose", [weak] {
        if (auto open = weak.lock()) open->Close();
    });
    w->Bind("mivraPublishStore", [this] { return publishStoreState(); });
    w->Bind("mivraPreparePublishing", [this](const publishRecord& r) { return preparePublishing(r); });
    w->Bind("mivraPublishTest", [this, weak](const publishRecord& r) { return startPublishTest(r, weak); });
    // Starts an update attempt whose events go to this window's about view.
    w->Bind("mivraCheckUpdate", [this, weak](bool force) {
        return deps_.startUpdate ? deps_.startUpdate(force, weak.lock()) : std::string("error");
    });
}

namespace {

// The token typed on the page, for a test before it is kept.
class typedSecret : public platform::SecretStore {
public:
    typedSecret(std::string token, std::shared_ptr<platform::SecretStore> kept)
        : token_(std::move(token)), kept_(std::move(kept)) {}
    bool Available() override { return true; }
    Result<std::string> Read(std::string_view name) override {
        if (!token_.empty()) return token_;
        if (!kept_) return Error{"no credential store"};
        return kept_->Read(name);
    }
    Status Write(std::string_view, std::string_view) override { return Error{"read only"}; }
    Status Remove(std::string_view) override { return Error{"read only"}; }

private:
    std::string token_;
    std::shared_ptr<platform::SecretStore> kept_;
};

// The picture a test publishes: small, and plainly a test.
RgbaImage testPicture() {
    RgbaImage img(48, 24);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            uint8_t* p = img.at(x, y);
            const bool stripe = ((x + y) / 6) % 2 == 0;
            p[0] = stripe ? 0x1e : 0xff;
            p[1] = stripe ? 0x88 : 0xff;
            p[2] = stripe ? 0xe5 : 0xff;
            p[3] = 0xff;
        }
    }
    return img;
}

}  // namespace

// {"available": a credential store answers, "hasToken": it keeps a token}.
WebJson SettingsWindow::publishStoreState() {
    auto store = deps_.secrets;
    const bool available = store && store->Available();
    const bool hasToken = available && store->Read(kPublishTokenName).ok();
    return WebJson{{"available", available}, {"hasToken", hasToken}};
}

// "" when the page may save the publishing fields (a typed token is kept
// by then), else the text that says why not.
std::string SettingsWindow::preparePublishing(const publishRecord& r) {
    const publishTarget target = r.target();
    if (!ValidatePublishTarget(target)) return t("settings.pubInvalid");
    if (target.kind != "upload") return "";
    auto lines = ParseHeaderLines(target.headers);
    if (!lines || !NeedsToken(*lines)) return "";
    auto store = deps_.secrets;
    if (!store || !store->Available()) return t("settings.pubNoStore");
    if (r.token.empty()) return store->Read(kPublishTokenName).ok() ? "" : t("results.pubToken");
    if (!HeaderLinesWithToken(*lines, r.token)) return t("settings.pubInvalid");
    return store->Write(kPublishTokenName, r.token).ok() ? "" : t("settings.pubNoStore");
}

// Publishes the test picture to the page's (unsaved) destination on a task;
// the end is pushed as mivraPublishTestDone: {"ok", "link", "error"}.
std::string SettingsWindow::startPublishTest(const publishRecord& r, std::weak_ptr<WebWindow> target) {
    const publishTarget dest = r.target();
    if (Status valid = ValidatePublishTarget(dest); !valid || dest.kind.empty()) return "error";
    auto secrets = std::make_shared<typedSecret>(r.token, deps_.secrets);
    // The task holds copies of what it uses: nothing of this window.
    const bool started = deps_.tasks.Run(
        [dest, secrets, temp = deps_.tempFolder, send = deps_.httpSend, cfg = &deps_.cfg, target = std::move(target)] {
            WebJson done{{"ok", false}, {"link", ""}, {"error", ""}};
            std::error_code ec;
            // A folder of its own, so that nothing planted in the shared
            // temporary folder is published or overwritten.
            std::filesystem::path dir;
            for (int i = 0; i < 16 && dir.empty(); ++i) {
                auto candidate = temp / ("mivra-publish-test-" + std::to_string(std::random_device{}()));
                if (std::filesystem::create_directory(candidate, ec)) dir = candidate;
            }
            Result<std::string> link = Error{"copy failed"};
            if (!dir.empty()) {
                const auto file = dir / "Mivra_test.png";
                if (SavePNG(testPicture(), file)) link = PublishFile(dest, file, {send, secrets, nullptr});
                std::filesystem::remove_all(dir, ec);
            }
            if (link) {
                done["ok"] = true;
                done["link"] = *link;
            } else {
                done["error"] = PublishErrorText(cfg->Get().Language, link.error().text);
            }
            if (auto w = target.lock()) w->Eval(PushScript("mivraPublishTestDone", done));
        });
    return started ? "started" : "error";
}

webMetaData SettingsWindow::Meta() const {
    return buildWebMeta([this](std::string_view key) { return t(key); },
                        buildFPSValues(deps_.backend.screens().MaxRefreshRate(), deps_.cfg.Get().FPS));
}

webAudioDeviceLists SettingsWindow::AudioDevices() const {
    platform::AudioSystem& audio = deps_.backend.audio();
    return buildWebAudioDevices(t("settings.audioDefault"), audio.AudioOutputDevices(), audio.AudioInputDevices());
}

webAboutData SettingsWindow::About() const {
    return buildWebAbout([this](std::string_view key) { return t(key); }, deps_.web.appIconURL(), deps_.packagedBuild);
}

void SettingsWindow::loadAudioDevicesInto(std::weak_ptr<WebWindow> target) {
    // Listing endpoints can take a while; the page asked without waiting.
    // The default entry's text is read now: the task must not outlive what
    // it reads, and the window may be gone before it ends.
    const std::string defaultLabel = t("settings.audioDefault");
    platform::AudioSystem& audio = deps_.backend.audio();
    // Nothing to stop: a listing ends by itself, and one not begun by the
    // time the program quits is skipped.
    deps_.tasks.Run(
        [defaultLabel, &audio, target = std::move(target)] {
            auto lists = buildWebAudioDevices(defaultLabel, audio.AudioOutputDevices(), audio.AudioInputDevices());
            if (auto w = target.lock()) w->Eval(PushScript("mivraAudioDevices", WebJson(lists)));
        },
        [] {});
}

void SettingsWindow::Apply(const Settings& s) {
    applyChange([&s](Settings& current) { current = s; });
}

void SettingsWindow::Apply(const settingsEdit& edit) {
    applyChange([&edit](Settings& current) { current = editedSettings(current, edit); });
}

void SettingsWindow::applyChange(const std::function<void(Settings&)>& change) {
    // Failures of the file and of the autostart entry are not reported: the
    // store has taken the record either way, and the page closes as after
    // success. What is applied is what the store kept, normalised: an empty
    // hotkey string registers the default, as the store has it, not nothing.
    const Settings s = deps_.cfg.Change(change).settings;
    if (deps_.applyStored) deps_.applyStored(s);
}

}  // namespace mivra
