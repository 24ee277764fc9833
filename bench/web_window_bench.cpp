// Time from WebWindow::Start to the page's mivraReady, for the real pages
// served by the real web server: the first window of the process (cold) and
// the windows after it (warm). Run under a display (xvfb-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/i18n.h"
#include "platform/linux/linux_backend.h"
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

    double cold = -1;
    for (const char* page : {"settings", "results"}) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            std::string url = (*server)->baseURL() + "/" + page;
            auto w = NewWebWindow(backend, page, url, "", 500, 620, false);
            w->Bind("mivraI18n", [] { return webI18nFor("en"); });
            w->Bind("mivraGetItems", [] { return WebJson::array(); });
            std::atomic<bool> closed{false};
            w->OnClosed = [&] { closed = true; };
            backend.readyAt = 0;
            Clock::rep start = Clock::now().time_since_epoch().count();
            if (!w->Start()) {
                std::fprintf(stderr, "web view not available\n");
                return 1;
            }
            if (!pumpUntil([&] { return backend.readyAt != 0; }, 30000)) {
                std::fprintf(stderr, "%s: no mivraReady\n", page);
                return 1;
            }
            times.push_back(ms(start, backend.readyAt));
            w->Close();
            pumpUntil([&] { return closed.load(); }, 10000);
        }
        // Only the process's very first window starts the web engine's processes.
        if (cold < 0) {
            cold = times.front();
            times.erase(times.begin());
        }
        std::sort(times.begin(), times.end());
        if (!times.empty())
            std::printf("%-8s warm: median %6.1f ms, max %6.1f ms (%zu windows)\n", page, times[times.size() / 2],
                        times.back(), times.size());
    }
    std::printf("cold (first window of the process, settings page): %.1f ms\n", cold);
    return 0;
}
