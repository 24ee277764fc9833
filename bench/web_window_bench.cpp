// Time from WebWindow::Start to the page's mivraReady, for the real pages
// served by the real web server: the first window of the process (cold: the
// web host process starts), the windows after it while the host runs
// (warm), windows each opened after the host had ended (cold again), and
// windows opened 700 ms after a warm-up started a new host.
// Run under a display (xvfb-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/web_host.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"
#include "web/server.h"
#include "web/web_window.h"

namespace {

using namespace mivra;
using Clock = std::chrono::steady_clock;
using testing::pumpUntil;

// Passes everything on and notes when the page called mivraReady.
class TimingEvents : public platform::WebViewEvents {
public:
    TimingEvents(std::shared_ptr<platform::WebViewEvents> inner, std::atomic<Clock::rep>* readyAt)
        : inner_(std::move(inner)), readyAt_(readyAt) {}
    void OnMessage(const std::string& message) override {
        if (message.find("\"method\":\"mivraReady\"") != std::string::npos)
            readyAt_->store(Clock::now().time_since_epoch().count());
        inner_->OnMessage(message);
    }
    bool OnCloseRequest() override { return inner_->OnCloseRequest(); }
    void OnClosed() override { inner_->OnClosed(); }

private:
    std::shared_ptr<platform::WebViewEvents> inner_;
    std::atomic<Clock::rep>* readyAt_;
};

class TimedBackend : public testing::FakeBackend {
public:
    std::atomic<Clock::rep> readyAt{0};
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        return platform::linux_backend::createWebView(options, std::make_shared<TimingEvents>(events, &readyAt));
    }
};

double ms(Clock::rep from, Clock::rep to) {
    return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The web windows' host process is this executable too.
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    // As the program's backend does at its start.
    platform::linux_backend::preferSharedMemoryRendering();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    platform::linux_backend::displayOpened();
    testing::TempDir dir;
    auto server = startWebServer("", dir.path());
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().text.c_str());
        return 1;
    }
    TimedBackend backend;
    backend.folders.temp = dir.path();

    // One window of the page, closed again; its time to mivraReady, or a
    // negative figure on failure.
    double startedIn = 0;  // of the last window: Start's own time (a cold one starts the web host)
    auto timeWindow = [&](const char* page) -> double {
        std::string url = (*server)->baseURL() + "/" + page;
        auto w = NewWebWindow(backend, page, url, "", 500, 620, false);
        w->Bind("mivraI18n", [] { return webI18nFor("en"); });
        w->Bind("mivraGetItems", [] { return WebJson::array(); });
        std::atomic<bool> closed{false};
        w->OnClosed = [&] { closed = true; };
        backend.readyAt = 0;
        Clock::rep start = Clock::now().time_since_epoch().count();
        bool started = w->Start();
        startedIn = ms(start, Clock::now().time_since_epoch().count());
        if (!started) {
            std::fprintf(stderr, "web view not available\n");
            return -1;
        }
        if (!pumpUntil([&] { return backend.readyAt != 0; }, 30000)) {
            std::fprintf(stderr, "%s: no mivraReady\n", page);
            return -1;
        }
        double took = ms(start, backend.readyAt);
        w->Close();
        pumpUntil([&] { return closed.load(); }, 10000);
        return took;
    };
    auto report = [](const char* what, std::vector<double> times) {
        std::sort(times.begin(), times.end());
        if (!times.empty())
            std::printf("%s: median %6.1f ms, max %6.1f ms (%zu windows)\n", what, times[times.size() / 2],
                        times.back(), times.size());
    };

    double first = -1;
    for (const char* page : {"settings", "results"}) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            double t = timeWindow(page);
            if (t < 0) return 1;
            times.push_back(t);
        }
        // Only the process's very first window starts the web host.
        if (first < 0) {
            first = times.front();
            times.erase(times.begin());
        }
        report((std::string(page) + " warm").c_str(), times);
    }
    std::printf("cold (first window of the process, settings page): %.1f ms\n", first);

    // The host ends at once after each window: every window starts a new one.
    // (The host of the windows above still counts its idle period as it was.)
    setenv(platform::linux_backend::kWebHostIdleVariable, "0", 1);
    std::vector<double> cold, hostStart;
    for (int i = 0; i < runs; ++i) {
        const int wait = i == 0 ? 60000 : 10000;
        if (!pumpUntil([] { return platform::linux_backend::webHostProcess() == 0; }, wait)) {
            std::fprintf(stderr, "the web host did not end\n");
            return 1;
        }
        double t = timeWindow("settings");
        if (t < 0) return 1;
        cold.push_back(t);
        hostStart.push_back(startedIn);
    }
    report("settings cold (new web host each)", cold);
    report("  of which the web host's start to ready", hostStart);

    // The tray menu opened 700 ms before Settings was clicked: the host and
    // its web process were started meanwhile (Backend::WarmWebEngine).
    // Long enough for the warmed host to wait for its window.
    setenv(platform::linux_backend::kWebHostIdleVariable, "1500", 1);
    std::vector<double> warmed;
    for (int i = 0; i < runs; ++i) {
        if (!pumpUntil([] { return platform::linux_backend::webHostProcess() == 0; }, 10000)) {
            std::fprintf(stderr, "the web host did not end\n");
            return 1;
        }
        platform::linux_backend::warmWebHost(WebDataFolder(backend));
        pumpUntil([] { return false; }, 700);
        double t = timeWindow("settings");
        if (t < 0) return 1;
        warmed.push_back(t);
    }
    report("settings 700 ms after a warm-up (new web host each)", warmed);
    return 0;
}
