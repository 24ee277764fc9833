// From the mouse release that ends a screenshot's selection to the picture
// drawn in the results page: into a new results window, and as a tab added
// to the open one. The application, web server, PNG writing, clipboard and
// web engine are the real ones; only the screen grab and the overlay's mouse
// are played, each drag taking 800 ms (the second argument, after the number
// of runs). Run under a display (xvfb-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "message_tap.h"
#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"

namespace {

using namespace mivra;
using Clock = std::chrono::steady_clock;
using testing::pumpUntil;

std::atomic<Clock::rep> releasedAt{0};
std::atomic<Clock::rep> drawnAt{0};
int dragMs = 800;  // how long the overlay is on screen before the release

// Plays a drag that takes dragMs, as a quick user's does, and stamps the
// moment the button is released.
class PlayedOverlay : public platform::OverlayWindow {
public:
    void Blit(const RgbaImage&, const Rect&) override {}
    void MovePointer(Point) override {}
    void RunModal(const std::function<bool(const platform::OverlayEvent&)>& handler) override {
        using Kind = platform::OverlayEvent::Kind;
        handler({Kind::Timer, {0, 0}});  // the overlay is on screen
        testing::pumpUntil([] { return false; }, dragMs);
        handler({Kind::LeftDown, {200, 150}});
        handler({Kind::MouseMove, {600, 400}});
        releasedAt = Clock::now().time_since_epoch().count();
        handler({Kind::LeftUp, {1000, 750}});
    }
};

class PlayedLayered : public testing::FakeLayeredWindows {
public:
    Result<std::unique_ptr<platform::OverlayWindow>> NewOverlayWindow(const Rect&) override {
        return std::unique_ptr<platform::OverlayWindow>(new PlayedOverlay);
    }
};

// Reports, from the page, each picture once it has been decoded and two
// frames have been drawn with it in the visible pane.
constexpr char kDrawnProbe[] = R"JS(
(function (post) {
  var seen = {};
  function tick() {
    var img = document.querySelector("#panes .pane:not([hidden]) img");
    if (img && img.complete && img.naturalWidth > 0 && !seen[img.src]) {
      seen[img.src] = true;
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { post(JSON.stringify({id: 0, method: "benchDrawn", params: []})); });
      });
    }
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);
}))JS";

class BenchBackend : public testing::FakeBackend {
public:
    PlayedLayered played;
    std::unique_ptr<platform::Clipboard> clip = platform::NativeClipboard();
    platform::WebView* last = nullptr;

    platform::LayeredWindows& layered() override { return played; }
    // The real engine's warm-up: the program starts it while the overlay shows.
    void WarmWebEngine(const std::filesystem::path& dataFolder) override {
        platform::linux_backend::warmWebHost(dataFolder);
    }
    void ReleaseWebEngine() override { platform::linux_backend::releaseWebHost(); }
    platform::Clipboard& clipboard() override { return *clip; }
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        platform::WebViewOptions o = options;
        o.bridgeScript = "(function (post) { (" + options.bridgeScript + ")(post); (" + kDrawnProbe + ")(post); })";
        auto tap = std::make_shared<bench::MessageTap>(std::move(events), [](const std::string& message) {
            if (message.find("\"method\":\"benchDrawn\"") == std::string::npos) return false;
            drawnAt = Clock::now().time_since_epoch().count();
            return true;
        });
        auto view = platform::linux_backend::createWebView(o, std::move(tap));
        if (view) last = view->get();
        return view;
    }
};

double ms(Clock::rep from, Clock::rep to) {
    return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The web windows' host process is this executable too.
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (argc > 2) dragMs = std::atoi(argv[2]);
    platform::linux_backend::preferSharedMemoryRendering();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    testing::TempDir dir;
    BenchBackend backend;
    backend.folders.config = dir.path() / "config";
    backend.folders.home = dir.path() / "home";
    backend.folders.temp = dir.path() / "tmp";
    testing::writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
    // A busy 1920 x 1080 screen, so the PNG is not trivially small.
    backend.fakeScreens.screen = RgbaImage(1920, 1080);
    for (size_t i = 0; i < backend.fakeScreens.screen.pixels.size(); ++i)
        backend.fakeScreens.screen.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);

    std::vector<double> fresh, added, warmup;
    std::vector<double> native;  // release to the command's return: crop, clipboard, PNG, hand-over
    double cold = -1;
    int failures = 0;
    std::unique_ptr<App> app;
    backend.loopScript = [&] {
        auto shot = [&](std::vector<double>* into) {
            drawnAt = 0;
            app->TakeScreenshot();
            if (into) native.push_back(ms(releasedAt, Clock::now().time_since_epoch().count()));
            if (!pumpUntil([&] { return drawnAt != 0; }, 30000)) {
                ++failures;
                return;
            }
            const double t = ms(releasedAt, drawnAt);
            if (into)
                into->push_back(t);
            else
                cold = t;
        };
        for (int i = 0; i <= runs && failures == 0; ++i) {
            shot(i == 0 ? nullptr : &fresh);  // the process's first window starts the engine
            shot(i == 0 ? &warmup : &added);
            // The page agrees to close, as after its dialog.
            backend.last->Eval("window.mivraConfirmClose()");
            pumpUntil([&] { return app->resultItems().empty(); }, 10000);
        }
        app->Quit();
    };
    AppServices services;
    auto made = App::NewApp(backend, backend.folders, "", "", services);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    app = std::move(made).value();
    if (!app->Run() || failures) {
        std::fprintf(stderr, "a picture was never drawn\n");
        return 1;
    }
    std::printf("selection end -> picture drawn, median of %d under this display:\n", runs);
    std::printf("  new results window: %6.1f ms (max %6.1f)\n", median(fresh),
                *std::max_element(fresh.begin(), fresh.end()));
    std::printf("  tab added to open:  %6.1f ms (max %6.1f)\n", median(added),
                *std::max_element(added.begin(), added.end()));
    std::printf("  of which the command itself (crop, clipboard, PNG, hand-over): %6.1f ms\n", median(native));
    std::printf("  first window of the process (cold engine, overlay shown %d ms): %.1f ms\n", dragMs, cold);
    return 0;
}
