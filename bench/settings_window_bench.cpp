// Time from the tray's Settings command to the settings page filled with the
// stored values and the device lists pushed after boot, with the real
// program record on the real backend. The first window of the process is
// the cold figure; the windows after it are warm. Run under a display with a
// HOME of its own (bench/settings_window.sh does both).
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/backend.h"

namespace {

using namespace mivra;
using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> filledAt{0};

// The device push, followed by a call the page makes once the push has
// filled its lists (script runs in order, so the call comes after).
constexpr std::string_view kPush = "window.mivraAudioDevices";
constexpr std::string_view kFilledPing = ";window.mivraReady && window.mivraReady()";

class TimedView : public platform::WebView {
public:
    explicit TimedView(std::unique_ptr<platform::WebView> inner) : inner_(std::move(inner)) {}
    void Navigate(const std::string& url) override { inner_->Navigate(url); }
    void Eval(const std::string& script) override {
        inner_->Eval(script.starts_with(kPush) ? script + std::string(kFilledPing) : script);
    }
    void Focus() override { inner_->Focus(); }
    void Close() override { inner_->Close(); }

private:
    std::unique_ptr<platform::WebView> inner_;
};

// The second mivraReady of a page is the one sent after the push.
class TimedEvents : public platform::WebViewEvents {
public:
    explicit TimedEvents(std::shared_ptr<platform::WebViewEvents> inner) : inner_(std::move(inner)) {}
    void OnMessage(const std::string& message) override {
        if (message.find("\"method\":\"mivraReady\"") != std::string::npos && ++readies_ == 2)
            filledAt = Clock::now().time_since_epoch().count();
        inner_->OnMessage(message);
    }
    bool OnCloseRequest() override { return inner_->OnCloseRequest(); }
    void OnClosed() override { inner_->OnClosed(); }

private:
    std::shared_ptr<platform::WebViewEvents> inner_;
    int readies_ = 0;
};

// The native backend with timed web views.
class TimedBackend : public platform::Backend {
public:
    explicit TimedBackend(std::unique_ptr<platform::Backend> b) : b_(std::move(b)) {}
    platform::UserFolders Folders() override { return b_->Folders(); }
    Result<std::unique_ptr<platform::InstanceMarker>> PrepareSingleInstance() override {
        return b_->PrepareSingleInstance();
    }
    Result<std::unique_ptr<platform::MainWindow>> CreateMainWindow() override { return b_->CreateMainWindow(); }
    std::unique_ptr<platform::Icon> LoadIconFile(const std::filesystem::path& p) override {
        return b_->LoadIconFile(p);
    }
    std::unique_ptr<platform::Icon> IconFromImage(const RgbaImage& image) override { return b_->IconFromImage(image); }
    void OpenFolder(const std::filesystem::path& folder) override { b_->OpenFolder(folder); }
    platform::Screens& screens() override { return b_->screens(); }
    platform::LayeredWindows& layered() override { return b_->layered(); }
    std::unique_ptr<platform::HotkeyManager> NewHotkeyManager(const HotkeyKeys& keys,
                                                              platform::HotkeyCallbacks callbacks) override {
        return b_->NewHotkeyManager(keys, std::move(callbacks));
    }
    platform::Autostart& autostart() override { return b_->autostart(); }
    platform::Clipboard& clipboard() override { return b_->clipboard(); }
    platform::FileDialogs& fileDialogs() override { return b_->fileDialogs(); }
    platform::AudioSystem& audio() override { return b_->audio(); }
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        auto view = b_->CreateWebView(options, std::make_shared<TimedEvents>(std::move(events)));
        if (!view) return view.error();
        return std::unique_ptr<platform::WebView>(new TimedView(std::move(view).value()));
    }

private:
    std::unique_ptr<platform::Backend> b_;
};

// Runs fn on the UI thread's loop, also when queued before the loop runs
// (the App's own post needs its main window first).
void onUiThread(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool waitFor(const std::function<bool()>& done, int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    // The web windows' host process is this executable too.
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    const int warmRuns = argc > 1 ? std::atoi(argv[1]) : 10;
    TimedBackend backend(platform::NativeBackend());
    auto made = App::NewApp(backend, backend.Folders(), "", "");
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    std::unique_ptr<App> app = std::move(made).value();
    std::vector<double> times;
    bool ok = true;

    std::thread driver([&] {
        for (int i = 0; i <= warmRuns && ok; ++i) {
            filledAt = 0;
            const Clock::rep start = Clock::now().time_since_epoch().count();
            onUiThread([&] { app->OpenSettings(); });
            if (!waitFor([] { return filledAt != 0; }, 60000)) {
                std::fprintf(stderr, "the page was not filled\n");
                ok = false;
                break;
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::duration(filledAt - start)).count());
            onUiThread([&] {
                if (auto w = app->settingsWindow()) w->Close();
            });
            ok = waitFor([&] { return !app->settingsWindow(); }, 30000);
        }
        onUiThread([&] { app->Quit(); });
    });
    Status st = app->Run();
    driver.join();
    if (!st || !ok || times.empty()) {
        std::fprintf(stderr, "failed%s%s\n", st ? "" : ": ", st ? "" : st.error().text.c_str());
        return 1;
    }
    const double cold = times.front();
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    std::printf("cold %.1f ms\n", cold);
    if (!warm.empty())
        std::printf("warm median %.1f ms, max %.1f ms (%zu windows)\n", warm[warm.size() / 2], warm.back(),
                    warm.size());
    return 0;
}
