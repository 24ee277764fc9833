// The results window on the real WebKitGTK engine with the real native side:
// the page reaches the application through its bindings, pushed results
// appear as tabs, and a recorded MP4 from /hist/ plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/image.h"
#include "core/image_files.h"
#include "core/utf8_path.h"
#include "platform/linux/linux_backend.h"
#include "platform/process.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"

namespace mivra {
namespace {

using testing::TempDir;
using testing::writeFile;

// The prefix of a state report the test asks the page for; it travels as
// the argument of an existing binding and is taken off before the
// application sees it.
constexpr char kStateTag[] = "test-state:";

// Passes the page's messages to the application, except the test's own
// state reports.
class Tap : public platform::WebViewEvents {
public:
    Tap(std::shared_ptr<platform::WebViewEvents> inner, std::function<void(std::string)> onState)
        : inner_(std::move(inner)), onState_(std::move(onState)) {}
    void OnMessage(const std::string& message) override {
        auto j = nlohmann::json::parse(message, nullptr, false);
        if (j.is_object() && j["params"].is_array() && !j["params"].empty() && j["params"][0].is_string()) {
            std::string p = j["params"][0];
            if (p.rfind(kStateTag, 0) == 0) {
                onState_(p.substr(sizeof kStateTag - 1));
                return;
            }
        }
        inner_->OnMessage(message);
    }
    bool OnCloseRequest() override { return inner_->OnCloseRequest(); }
    void OnClosed() override { inner_->OnClosed(); }

private:
    std::shared_ptr<platform::WebViewEvents> inner_;
    std::function<void(std::string)> onState_;
};

class EngineBackend : public testing::FakeBackend {
public:
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        titles.push_back(options.title);
        auto tap = std::make_shared<Tap>(std::move(events), [this](std::string s) {
            std::lock_guard lock(mu);
            state = nlohmann::json::parse(s, nullptr, false);
        });
        auto view = platform::linux_backend::createWebView(options, tap);
        if (view) last = view->get();
        return view;
    }

    nlohmann::json current() {
        std::lock_guard lock(mu);
        return state;
    }

    std::vector<std::string> titles;
    platform::WebView* last = nullptr;  // valid while its window is open
    std::mutex mu;
    nlohmann::json state;
};

// What the page shows, reported through mivraPublish so that it needs no
// binding of its own.
constexpr char kStateScript[] = R"JS(
(function () {
  var v = document.querySelector("#panes .pane:not([hidden]) video");
  var s = {
    tabs: [].map.call(document.querySelectorAll("#tabs .tab .name"), function (e) { return e.textContent; }),
    active: (document.querySelector("#tabs .tab.active .name") || {}).textContent || null,
    hud: document.getElementById("hud").hidden ? null : document.getElementById("hud").textContent,
    copy: document.getElementById("btnCopy").textContent,
    video: v ? { ready: v.readyState, duration: v.duration, error: v.error ? v.error.code : 0 } : null
  };
  window.mivraPublish("test-state:" + JSON.stringify(s));
})())JS";

class ResultsEngineTest : public ::testing::Test {
protected:
    ResultsEngineTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
        services.startProcess = platform::StartProcess;
    }

    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under Xvfb"; }

    void run(std::function<void()> script) {
        backend.loopScript = std::move(script);
        auto made = App::NewApp(backend, backend.folders, "", "", services);
        ASSERT_TRUE(made);
        app = std::move(made).value();
        ASSERT_TRUE(app->Run());
    }

    std::filesystem::path historyDir() { return dir.path() / "home" / "Documents" / "Mivra"; }

    std::string png(const std::string& name, int w, int h) {
        RgbaImage img(w, h);
        for (size_t i = 0; i < img.pixels.size(); i += 4) {
            img.pixels[i] = 220;
            img.pixels[i + 3] = 255;
        }
        auto p = historyDir() / name;
        EXPECT_TRUE(SavePNG(img, p));
        return pathToUtf8(p);
    }

    // Asks the page for its state until `want` holds it.
    bool waitFor(const std::function<bool(const nlohmann::json&)>& want, int ms = 30000) {
        auto next = std::chrono::steady_clock::now();
        return testing::pumpUntil(
            [&] {
                auto s = backend.current();
                if (!s.is_null() && want(s)) return true;
                if (std::chrono::steady_clock::now() >= next && backend.last) {
                    backend.last->Eval(kStateScript);
                    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                }
                return false;
            },
            ms);
    }

    TempDir dir;
    EngineBackend backend;
    RecordingServices services;
    std::unique_ptr<App> app;
};

TEST_F(ResultsEngineTest, ResultsReachThePageAndARecordingPlays) {
    std::filesystem::create_directories(historyDir());
    const std::string mp4 = pathToUtf8(historyDir() / "Mivra_clip.mp4");
    {
        auto ffmpeg = platform::StartProcess({"ffmpeg", {"-y",         "-hide_banner",
                                                         "-loglevel",  "error",
                                                         "-f",         "lavfi",
                                                         "-i",         "testsrc=size=320x240:rate=25",
                                                         "-f",         "lavfi",
                                                         "-i",         "sine=frequency=440",
                                                         "-t",         "2",
                                                         "-c:v",       "libx264",
                                                         "-pix_fmt",   "yuv420p",
                                                         "-c:a",       "aac",
                                                         "-shortest",  "-movflags",
                                                         "+faststart", mp4}},
                                             {});
        ASSERT_TRUE(ffmpeg);
        ASSERT_EQ((*ffmpeg)->Wait(), 0);
    }
    nlohmann::json last;
    run([&] {
        app->addResult(png("Mivra_a.png", 64, 48), false);
        ASSERT_THAT(backend.titles, ::testing::ElementsAre("Editor"));
        // Texts and items came from the application.
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s["hud"] == "64\u00d748 \u00b7 100%"; }))
            << backend.current().dump();
        EXPECT_EQ(backend.current()["tabs"], nlohmann::json({"Mivra_a.png"}));
        EXPECT_EQ(backend.current()["copy"], "Copy");

        // A pushed result becomes the active tab.
        app->addResult(png("Mivra_b.png", 30, 20), false);
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s["active"] == "Mivra_b.png"; }))
            << backend.current().dump();
        EXPECT_EQ(backend.current()["tabs"], nlohmann::json({"Mivra_a.png", "Mivra_b.png"}));

        // The recording from /hist/ decodes far enough to play, its length known.
        app->addResult(mp4, true);
        const bool playable = waitFor([](const nlohmann::json& s) {
            return s["video"].is_object() && (s["video"]["ready"].get<int>() >= 3 || s["video"]["error"] != 0);
        });
        last = backend.current();
        ASSERT_TRUE(playable) << last.dump();
        EXPECT_EQ(last["video"]["error"], 0) << last.dump();
        EXPECT_GE(last["video"]["ready"].get<int>(), 3);
        EXPECT_NEAR(last["video"]["duration"].get<double>(), 2.0, 0.1);

        app->Quit();
        EXPECT_TRUE(testing::pumpUntil([&] { return app->resultItems().empty(); }, 10000));
    });
}

}  // namespace
}  // namespace mivra
