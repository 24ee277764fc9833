// A backend that records what the application asks of the platform, for
// tests of the application's own order of steps.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/grab_input.h"
#include "core/image.h"
#include "platform/backend.h"

namespace mivra::testing {

struct FakeLog {
    std::vector<std::string> events;
    std::vector<std::string> tooltips;  // every tooltip the tray was given, in order
    void add(std::string e) { events.push_back(std::move(e)); }
};

class FakeIcon : public platform::Icon {
public:
    explicit FakeIcon(std::string what) : what(std::move(what)) {}
    std::string what;
};

class FakeTray : public platform::TrayIcon {
public:
    explicit FakeTray(FakeLog& log) : log_(log) {}
    void SetPicture(const platform::Icon& p) override {
        log_.add("tray.picture " + static_cast<const FakeIcon&>(p).what);
    }
    void SetTooltip(const std::string& text) override {
        tooltip = text;
        log_.tooltips.push_back(text);
    }
    void Show() override { log_.add("tray.show"); }
    ActionId AddAction(const platform::Icon* picture, std::function<void()> triggered) override {
        actions.push_back({picture ? static_cast<const FakeIcon*>(picture)->what : "", "", std::move(triggered)});
        log_.add("tray.action");
        return static_cast<ActionId>(actions.size() - 1);
    }
    void AddSeparator() override { log_.add("tray.separator"); }
    void SetActionText(ActionId a, const std::string& text) override { actions.at(a).text = text; }
    void SetActionEnabled(ActionId a, bool enabled) override { actions.at(a).enabled = enabled; }
    void OnButtonDown(std::function<void(platform::MouseButton)> h) override { buttonDown = std::move(h); }
    void Remove() override { log_.add("tray.remove"); }

    struct Action {
        std::string picture;
        std::string text;
        std::function<void()> triggered;
        bool enabled = true;
    };
    std::vector<Action> actions;
    // The menu's commands in the order the application adds them.
    enum Command { kScreenshot, kRecord, kLastRegion, kWholeScreen, kTimer, kHistory, kSettings, kQuit };
    Action& command(Command c) { return actions.at(static_cast<size_t>(c)); }
    std::string tooltip;
    std::function<void(platform::MouseButton)> buttonDown;

private:
    FakeLog& log_;
};

// The loop runs `script` once it starts, then whatever was posted, until
// QuitLoop or until nothing is left to do.
// What the application asked of the end of the session.
struct FakeSession {
    std::function<bool()> hasWork;
    std::string reason;
    std::function<void()> finish;
};

class FakeMainWindow : public platform::MainWindow {
public:
    FakeMainWindow(FakeLog& log, std::function<void()> script, FakeTray** trayOut, bool trayFails)
        : log_(log), script_(std::move(script)), trayOut_(trayOut), trayFails_(trayFails) {}
    // Any thread, as the real one: the App's timers post from threads of their own.
    void Post(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    void RunLoop() override {
        log_.add("loop.run");
        running_ = true;
        if (script_) script_();
        while (running_) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty()) break;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        log_.add("loop.end");
    }
    void QuitLoop() override {
        log_.add("loop.quit");
        running_ = false;
    }
    void ShowErrorBox(const std::string& title, const std::string& text) override {
        log_.add("errorBox " + title + ": " + text);
    }
    bool AskYesNo(const std::string& title, const std::string& text) override {
        log_.add("ask " + title + ": " + text);
        return answerYes;
    }
    Result<std::unique_ptr<platform::TrayIcon>> CreateTrayIcon() override {
        log_.add("tray.create");
        if (trayFails_) return Error{"no tray"};
        auto tray = std::make_unique<FakeTray>(log_);
        if (trayOut_) *trayOut_ = tray.get();
        return std::unique_ptr<platform::TrayIcon>(std::move(tray));
    }

    void OnSessionEnd(std::function<bool()> hasWork, std::string reason, std::function<void()> finish) override {
        if (!session) return;
        *session = {std::move(hasWork), std::move(reason), std::move(finish)};
    }

    bool answerYes = false;  // the user's answer to every question box
    FakeSession* session = nullptr;

private:
    FakeLog& log_;
    std::function<void()> script_;
    FakeTray** trayOut_;
    bool trayFails_;
    bool running_ = false;
    std::mutex mu_;  // guards queue_
    std::deque<std::function<void()>> queue_;
};

class FakeMarker : public platform::InstanceMarker {
public:
    explicit FakeMarker(FakeLog& log) : log_(log) {}
    ~FakeMarker() override { log_.add("marker.release"); }

private:
    FakeLog& log_;
};

// Monitors as set by the test; captures are cut from `screen`, whose pixel
// (0, 0) is the virtual screen's top-left (opaque black beyond it).
class FakeScreens : public platform::Screens {
public:
    Rect virtualScreen = rectXYWH(0, 0, 1920, 1080);
    std::vector<Rect> monitors;  // empty: the virtual screen alone
    int refreshRate = 60;
    RgbaImage screen;  // empty: captures fail
    std::vector<Rect> captured;
    std::function<void()> afterCapture;  // e.g. monitors that change right after a grab
    std::vector<stackedWindow> windows;  // topmost first
    int windowReads = 0;

    // A virtual screen of w × h whose pixel (x, y) is (x, y, 7) in its red
    // and green taken modulo 256, opaque: a crop shows where it was cut.
    void showGradient(int w, int h) {
        virtualScreen = rectXYWH(0, 0, w, h);
        screen = RgbaImage(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = screen.at(x, y);
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 7;
                p[3] = 255;
            }
        }
    }

    std::vector<stackedWindow> TopLevelWindows() override {
        ++windowReads;
        return windows;
    }

    Rect VirtualScreenBounds() override { return virtualScreen; }
    std::vector<Rect> DisplayBounds() override {
        return monitors.empty() ? std::vector<Rect>{virtualScreen} : monitors;
    }
    int MaxRefreshRate() override { return refreshRate; }
    std::vector<std::string> FFmpegScreenInput(const Rect& region, int w, int h, int64_t fps) override {
        return gdigrabInput(region, w, h, fps);
    }
    Result<RgbaImage> CaptureRegion(const Rect& r) override {
        if (r.empty()) return Error{"empty region"};
        captured.push_back(r);
        if (screen.empty()) return Error{"capture failed"};
        RgbaImage out(r.width(), r.height());
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const int sx = r.min.x + x - virtualScreen.min.x, sy = r.min.y + y - virtualScreen.min.y;
                uint8_t* d = out.at(x, y);
                d[3] = 255;
                if (sx >= 0 && sy >= 0 && sx < screen.width && sy < screen.height) {
                    for (int c = 0; c < 3; ++c) d[c] = screen.at(sx, sy)[c];
                }
            }
        }
        if (afterCapture) afterCapture();
        return out;
    }
};

// What the fake layered windows were asked to do; the overlay's RunModal
// hands `overlayEvents` to the handler in order until it returns true.
struct FakeLayeredLog {
    std::vector<Rect> canvases;
    std::vector<Rect> overlays;
    std::vector<Rect> overlayDirty;
    RgbaImage overlayImage;  // as last blitted
    int canvasBlits = 0;
    int overlaysOpen = 0;
    RgbaImage canvasImage;  // as last blitted
    int canvasesOpen = 0;   // made and not yet destroyed
    // The control bar: where it was made, its hand area, the picture last
    // shown and the handler through which a test plays the mouse and timer.
    std::vector<Rect> bars;
    Rect barHandArea;
    RgbaImage barImage;
    int barBlits = 0;
    int barsOpen = 0;
    platform::ControlBarHandler barHandler;
    // Runs when an overlay's loop starts, as a click dispatched inside it would.
    std::function<void()> onModal;
};

class FakeCanvas : public platform::LayeredCanvas {
public:
    explicit FakeCanvas(FakeLayeredLog& log) : log_(log) { ++log_.canvasesOpen; }
    ~FakeCanvas() override { Destroy(); }
    void Blit(const RgbaImage& image) override {
        ++log_.canvasBlits;
        log_.canvasImage = image;
    }
    void Destroy() override {
        if (destroyed_) return;
        destroyed_ = true;
        --log_.canvasesOpen;
    }

private:
    FakeLayeredLog& log_;
    bool destroyed_ = false;
};

class FakeControlBar : public platform::ControlBarWindow {
public:
    explicit FakeControlBar(FakeLayeredLog& log) : log_(log) { ++log_.barsOpen; }
    ~FakeControlBar() override {
        --log_.barsOpen;
        log_.barHandler = nullptr;
    }
    void Blit(const RgbaImage& image) override {
        ++log_.barBlits;
        log_.barImage = image;
    }

private:
    FakeLayeredLog& log_;
};

class FakeOverlay : public platform::OverlayWindow {
public:
    FakeOverlay(FakeLayeredLog& log, std::vector<platform::OverlayEvent> events)
        : log_(log), events_(std::move(events)) {
        ++log_.overlaysOpen;
    }
    ~FakeOverlay() override { --log_.overlaysOpen; }
    void Blit(const RgbaImage& image, const Rect& dirty) override {
        log_.overlayImage = image;
        log_.overlayDirty.push_back(dirty);
    }
    void MovePointer(Point p) override { pointerMoves.push_back(p); }
    std::vector<Point> pointerMoves;
    void RunModal(const std::function<bool(const platform::OverlayEvent&)>& handler) override {
        if (log_.onModal) log_.onModal();
        for (const auto& e : events_) {
            if (handler(e)) return;
        }
    }

private:
    FakeLayeredLog& log_;
    std::vector<platform::OverlayEvent> events_;
};

class FakeLayeredWindows : public platform::LayeredWindows {
public:
    FakeLayeredLog log;
    bool canvasFails = false;
    bool overlayFails = false;
    bool barFails = false;
    std::vector<platform::OverlayEvent> overlayEvents;

    Result<std::unique_ptr<platform::LayeredCanvas>> NewLayeredCanvas(const Rect& bounds) override {
        if (canvasFails) return Error{"no canvas"};
        log.canvases.push_back(bounds);
        return std::unique_ptr<platform::LayeredCanvas>(new FakeCanvas(log));
    }
    Result<std::unique_ptr<platform::OverlayWindow>> NewOverlayWindow(const Rect& bounds) override {
        if (overlayFails) return Error{"no overlay"};
        log.overlays.push_back(bounds);
        return std::unique_ptr<platform::OverlayWindow>(new FakeOverlay(log, overlayEvents));
    }
    Result<std::unique_ptr<platform::ControlBarWindow>> NewControlBarWindow(
        const Rect& bounds, const Rect& handArea, platform::ControlBarHandler handler) override {
        if (barFails) return Error{"no control bar"};
        log.bars.push_back(bounds);
        log.barHandArea = handArea;
        log.barHandler = std::move(handler);
        return std::unique_ptr<platform::ControlBarWindow>(new FakeControlBar(log));
    }
    // Plays an event on the open bar as its window would deliver it; the
    // handler may close the bar meanwhile.
    void barEvent(platform::ControlBarEvent::Kind kind, Point p = {}) {
        auto handler = log.barHandler;
        if (handler) handler({kind, p});
    }
};

// Records what was put on the clipboard; `fails` makes every call fail as a
// clipboard held by another program would.
class FakeClipboard : public platform::Clipboard {
public:
    explicit FakeClipboard(FakeLog& log) : log_(log) {}
    bool fails = false;
    std::vector<RgbaImage> images;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> texts;

    Status CopyImage(const RgbaImage& image) override {
        log_.add("clipboard.image " + std::to_string(image.width) + "x" + std::to_string(image.height));
        if (image.empty()) return Error{"empty image"};
        if (fails) return Error{"OpenClipboard failed"};
        images.push_back(image);
        return {};
    }
    Status CopyFile(const std::filesystem::path& path) override {
        log_.add("clipboard.file " + path.filename().string());
        if (fails) return Error{"OpenClipboard failed"};
        files.push_back(path);
        return {};
    }

    Status CopyText(const std::string& text) override {
        log_.add("clipboard.text " + text);
        if (fails) return Error{"OpenClipboard failed"};
        texts.push_back(text);
        return {};
    }

private:
    FakeLog& log_;
};

// One web window as the fake engine keeps it; tests act as its page and
// its user. Everything happens at once on the calling thread.
struct FakeWebPage {
    platform::WebViewOptions options;
    std::shared_ptr<platform::WebViewEvents> events;  // released once closed, as the engine does
    std::vector<std::string> navigations;
    std::vector<std::string> evals;
    int focused = 0;
    bool open = true;

    // The page posts a message.
    void post(const std::string& message) {
        if (!open) return;
        auto keep = events;  // a binding may close the window; the engine lets go only after the call
        keep->OnMessage(message);
    }
    // The user presses the close button; false when the window stayed open.
    bool requestClose() {
        if (!open || !events->OnCloseRequest()) return false;
        open = false;
        auto last = std::move(events);
        last->OnClosed();
        return true;
    }
};

class FakeWebView : public platform::WebView {
public:
    explicit FakeWebView(std::shared_ptr<FakeWebPage> page) : page_(std::move(page)) {}
    void Navigate(const std::string& url) override { page_->navigations.push_back(url); }
    void Eval(const std::string& script) override {
        if (page_->open) page_->evals.push_back(script);
    }
    void Focus() override { ++page_->focused; }
    void Close() override { page_->requestClose(); }

private:
    std::shared_ptr<FakeWebPage> page_;
};

// "screenshot | video", with " | wholeScreen | lastRegion" when either is set.
inline std::string hotkeysText(const HotkeyKeys& keys) {
    std::string out = keys.screenshot + " | " + keys.video;
    if (!keys.wholeScreen.empty() || !keys.lastRegion.empty())
        out += " | " + keys.wholeScreen + " | " + keys.lastRegion;
    return out;
}

// Logs what the application asks of the hotkeys; FakeBackend keeps the
// callbacks so that a test can fire them.
class FakeHotkeyManager : public platform::HotkeyManager {
public:
    explicit FakeHotkeyManager(FakeLog& log) : log_(log) {}
    void Start() override { log_.add("hotkeys.start"); }
    void Update(const HotkeyKeys& keys) override { log_.add("hotkeys.update " + hotkeysText(keys)); }
    void SetEnabled(bool enabled) override { log_.add(enabled ? "hotkeys.enable" : "hotkeys.disable"); }

private:
    FakeLog& log_;
};

class FakeAutostart : public platform::Autostart {
public:
    explicit FakeAutostart(FakeLog& log) : log_(log) {}
    Status SetAutostart(bool on) override {
        log_.add(on ? "autostart on" : "autostart off");
        if (fails) return Error{"autostart failed"};
        enabled = on;
        return {};
    }
    bool IsAutostartEnabled() override { return enabled; }

    bool fails = false;
    bool enabled = false;

private:
    FakeLog& log_;
};

// Answers dialogs from a script of chosen paths ("" = cancelled) and records
// what each dialog was asked.
class FakeFileDialogs : public platform::FileDialogs {
public:
    explicit FakeFileDialogs(FakeLog& log) : log_(log) {}
    std::deque<std::string> answers;
    std::string SaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& defaultExt,
                               const std::vector<platform::FileFilter>&) override {
        log_.add("saveDialog " + title + " | " + defaultName + " | " + defaultExt);
        return next();
    }
    std::string OpenFileDialog(const std::string& title, const std::vector<platform::FileFilter>&) override {
        log_.add("openDialog " + title);
        return next();
    }

private:
    std::string next() {
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
    FakeLog& log_;
};

class FakeAudioSystem : public platform::AudioSystem {
public:
    std::vector<platform::AudioDevice> outputs, inputs;
    std::vector<platform::AudioDevice> AudioOutputDevices() override { return outputs; }
    std::vector<platform::AudioDevice> AudioInputDevices() override { return inputs; }
    // Without a starter no device can be opened.
    AudioCaptureStarter starter;
    Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string& deviceID, bool loopback,
                                                            const std::string& outPath) override {
        if (!starter) return Error{"no audio endpoint"};
        return starter(deviceID, loopback, outPath);
    }
};

class FakeBackend : public platform::Backend {
public:
    FakeScreens fakeScreens;
    FakeLayeredWindows fakeLayered;
    FakeLog log;
    FakeAutostart fakeAutostart{log};
    platform::HotkeyCallbacks hotkeyCallbacks;
    platform::UserFolders folders;
    bool otherInstance = false;
    bool instanceFails = false;
    bool mainWindowFails = false;
    bool answerYes = false;  // the user's answer to every question box
    bool trayFails = false;
    std::function<void()> loopScript;
    FakeTray* tray = nullptr;
    FakeSession session;
    std::vector<std::string> opened;
    FakeClipboard fakeClipboard{log};
    FakeFileDialogs fakeFileDialogs{log};
    FakeAudioSystem fakeAudio;
    bool webViewFails = false;
    std::vector<std::shared_ptr<FakeWebPage>> webPages;
    // The engine's warm-ups and releases in order: "warm <data folder>", "release".
    std::vector<std::string> engineCalls;

    // The engine ends with the backend and lets go of the windows still open,
    // as a real one does when the program ends. Otherwise a page left open
    // keeps its window alive, and the window its page, past the test.
    ~FakeBackend() override {
        for (auto& page : webPages) page->events.reset();
    }

    platform::UserFolders Folders() override {
        log.add("folders");
        return folders;
    }
    Result<std::unique_ptr<platform::InstanceMarker>> PrepareSingleInstance() override {
        log.add("instance");
        if (otherInstance) return std::unique_ptr<platform::InstanceMarker>();
        if (instanceFails) return Error{"lock folder not ours"};
        return std::unique_ptr<platform::InstanceMarker>(new FakeMarker(log));
    }
    Result<std::unique_ptr<platform::MainWindow>> CreateMainWindow() override {
        log.add("mainWindow");
        if (mainWindowFails) return Error{"no display"};
        auto window = std::make_unique<FakeMainWindow>(log, loopScript, &tray, trayFails);
        window->answerYes = answerYes;
        window->session = &session;
        return std::unique_ptr<platform::MainWindow>(std::move(window));
    }
    std::unique_ptr<platform::Icon> LoadIconFile(const std::filesystem::path& path) override {
        log.add("loadIconFile " + path.filename().string());
        return std::make_unique<FakeIcon>("file:" + path.filename().string());
    }
    std::unique_ptr<platform::Icon> IconFromImage(const RgbaImage& image) override {
        return std::make_unique<FakeIcon>("image:" + std::to_string(image.width) + "x" + std::to_string(image.height));
    }
    void OpenFolder(const std::filesystem::path& folder) override { opened.push_back(folder.string()); }
    platform::Screens& screens() override { return fakeScreens; }
    platform::LayeredWindows& layered() override { return fakeLayered; }
    platform::Clipboard& clipboard() override { return fakeClipboard; }
    platform::FileDialogs& fileDialogs() override { return fakeFileDialogs; }
    platform::AudioSystem& audio() override { return fakeAudio; }
    std::unique_ptr<platform::HotkeyManager> NewHotkeyManager(const HotkeyKeys& keys,
                                                              platform::HotkeyCallbacks callbacks) override {
        log.add("hotkeys.new " + hotkeysText(keys));
        hotkeyCallbacks = std::move(callbacks);
        return std::make_unique<FakeHotkeyManager>(log);
    }
    platform::Autostart& autostart() override { return fakeAutostart; }
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        log.add("webView " + options.title);
        if (webViewFails) return Error{"web view not available"};
        auto page = std::make_shared<FakeWebPage>();
        page->options = options;
        page->events = std::move(events);
        webPages.push_back(page);
        return std::unique_ptr<platform::WebView>(new FakeWebView(page));
    }
    void WarmWebEngine(const std::filesystem::path& dataFolder) override {
        engineCalls.push_back("warm " + dataFolder.generic_string());
    }
    void ReleaseWebEngine() override { engineCalls.push_back("release"); }
};

}  // namespace mivra::testing
