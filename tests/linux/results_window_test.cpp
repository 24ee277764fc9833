// The results window on the real WebKitGTK engine with the real native side:
// the page reaches the application through its bindings, pushed results
// appear as tabs, and a recorded MP4 from /hist/ plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/image.h"
#include "core/image_files.h"
#include "core/utf8_path.h"
#include "platform/ffmpeg_system.h"
#include "platform/linux/linux_backend.h"
#include "platform/process.h"
#include "support/app_loop.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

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

    void run(std::function<void()> script) { testing::runApp(backend, services, std::move(script), app); }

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

    // Asks the page for its state (reported by `script`) until `want` holds it.
    bool waitFor(const std::function<bool(const nlohmann::json&)>& want, int ms = 30000,
                 const char* script = kStateScript) {
        auto next = std::chrono::steady_clock::now();
        return testing::pumpUntil(
            [&] {
                auto s = backend.current();
                if (!s.is_null() && want(s)) return true;
                if (std::chrono::steady_clock::now() >= next && backend.last) {
                    backend.last->Eval(script);
                    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                }
                return false;
            },
            ms);
    }

    // "width,height,duration," of the first video stream.
    std::string probe(const std::string& file) {
        auto out = std::make_shared<std::string>();
        auto mu = std::make_shared<std::mutex>();
        platform::ProcessStreams streams;
        streams.onStdout = [out, mu](std::string_view b) {
            std::lock_guard lock(*mu);
            out->append(b);
        };
        auto p = platform::StartProcess({"ffprobe",
                                         {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height:format=duration", "-of", "csv=p=0", file}},
                                        std::move(streams));
        if (!p || (*p)->Wait() != 0) return "";
        std::lock_guard lock(*mu);
        std::string text = *out;
        for (char& c : text) {
            if (c == '\n') c = ',';
        }
        return text;
    }

    // A clip with sound of the given length in seconds, as a recording with
    // that encoder would be.
    std::string clip(const std::string& name, const std::string& seconds, const std::string& codec = "libx264") {
        std::filesystem::create_directories(historyDir());
        const std::string mp4 = pathToUtf8(historyDir() / name);
        auto ffmpeg = platform::StartProcess(
            {"ffmpeg", {"-y",        "-hide_banner", "-loglevel",  "error",
                        "-f",        "lavfi",        "-i",         "testsrc=size=320x240:rate=25",
                        "-f",        "lavfi",        "-i",         "sine=frequency=440",
                        "-t",        seconds,        "-c:v",       codec,
                        "-pix_fmt",  "yuv420p",      "-c:a",       "aac",
                        "-shortest", "-movflags",    "+faststart", mp4}},
            {});
        EXPECT_TRUE(ffmpeg);
        if (ffmpeg) {
            EXPECT_EQ((*ffmpeg)->Wait(), 0);
        }
        return mp4;
    }

    TempDir dir;
    EngineBackend backend;
    AppServices services;
    std::unique_ptr<App> app;
};

TEST_F(ResultsEngineTest, ResultsReachThePageAndARecordingPlays) {
    const std::string mp4 = clip("Mivra_clip.mp4", "2");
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

// The publishing controls, reported like kStateScript's.
constexpr char kPublishStateScript[] = R"JS(
(function () {
  var pop = document.getElementById("popover");
  var s = {
    button: !document.getElementById("btnPublish").hidden,
    active: (document.querySelector("#tabs .tab.active .name") || {}).textContent || null,
    asking: !document.getElementById("pubModal").hidden,
    question: document.getElementById("pmTitle").textContent,
    bubble: pop.hidden ? null : pop.textContent
  };
  window.mivraPublish("test-state:" + JSON.stringify(s));
})())JS";

// With a folder set up, the page learns of it, asks once naming the folder,
// and the native side copies the file and puts the link on the clipboard.
TEST_F(ResultsEngineTest, PublishingToAFolderAsksOnceAndPutsTheLinkOnTheClipboard) {
    const auto out = dir.path() / "www";
    std::filesystem::create_directories(out);
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","publishKind":"folder","publishLinkPrefix":"https://ex.test/s/","publishFolder":)" +
                  nlohmann::json(pathToUtf8(out)).dump() + "}");
    run([&] {
        app->addResult(png("Mivra_p.png", 20, 10), false);
        // The button acts on the shown tab, so the click waits for both.
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s["button"] == true && s["active"] == "Mivra_p.png"; },
                            30000, kPublishStateScript))
            << backend.current().dump();
        backend.last->Eval("document.getElementById('btnPublish').click()");
        const std::string question = "Publish to " + pathToUtf8(out) + "?";
        ASSERT_TRUE(waitFor([&](const nlohmann::json& s) { return s["asking"] == true && s["question"] == question; },
                            30000, kPublishStateScript))
            << backend.current().dump();
        backend.last->Eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}))");
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s["bubble"] == "Done, link copied to clipboard"; },
                            30000, kPublishStateScript))
            << backend.current().dump();
        EXPECT_TRUE(std::filesystem::exists(out / "Mivra_p.png"));
        EXPECT_EQ(backend.fakeClipboard.texts, std::vector<std::string>{"https://ex.test/s/Mivra_p.png"});
        app->Quit();
        EXPECT_TRUE(testing::pumpUntil([&] { return app->resultItems().empty(); }, 10000));
    });
}

// The video pane's own state, reported like kStateScript's.
constexpr char kVideoStateScript[] = R"JS(
(function () {
  var p = window.view && view.video ? view : null;
  var s = {
    active: (document.querySelector("#tabs .tab.active .name") || {}).textContent || null,
    pane: p ? { ready: p.media.readyState, error: p.media.error ? p.media.error.code : 0, duration: p.duration,
      vw: p.vw, vh: p.vh, busy: p.busy, loading: !p.busyEl.hidden, tip: p.tip.textContent } : null
  };
  window.mivraPublish("test-state:" + JSON.stringify(s));
})())JS";

// Every encoder the settings offer either plays here or, where the engine
// lacks its decoder, leaves a usable pane that says so; a file that is gone
// does the same. Which of them play depends on the GStreamer plugins present.
TEST_F(ResultsEngineTest, EveryOfferedEncoderPlaysOrThePaneSaysItCannot) {
    const std::vector<std::string> codecs = {"libx264", "libx265", "mpeg4"};
    std::vector<std::string> files;
    for (const std::string& c : codecs) files.push_back(clip("Mivra_" + c + ".mp4", "2", c));
    files.push_back(pathToUtf8(historyDir() / "Mivra_gone.mp4"));
    std::vector<nlohmann::json> seen;
    run([&] {
        for (const std::string& f : files) {
            app->addResult(f, true);
            const std::string name = pathToUtf8(utf8ToPath(f).filename());
            // Settled: playing with a picture, or given up with a message; the spinner gone either way.
            const bool settled = waitFor(
                [&](const nlohmann::json& s) {
                    if (s["active"] != name || !s["pane"].is_object() || s["pane"]["loading"].get<bool>()) return false;
                    const auto& p = s["pane"];
                    return (p["ready"].get<int>() >= 3 && p["vw"].get<int>() > 0) || p["tip"] != "";
                },
                30000, kVideoStateScript);
            seen.push_back(backend.current());
            ASSERT_TRUE(settled) << seen.back().dump();
            EXPECT_FALSE(seen.back()["pane"]["busy"].get<bool>()) << seen.back().dump();
        }
        app->Quit();
        // The window is gone (its close empties the list) before the App is.
        EXPECT_TRUE(testing::pumpUntil([&] { return app->resultItems().empty(); }, 10000));
    });
    ASSERT_EQ(seen.size(), files.size());
    for (size_t i = 0; i < codecs.size(); ++i) {
        const auto& p = seen[i]["pane"];
        const bool plays = p["vw"].get<int>() == 320 && p["tip"] == "";
        std::cout << codecs[i] << ": " << (plays ? "plays" : "cannot play: " + p["tip"].get<std::string>()) << "\n";
        if (!plays) {
            EXPECT_NE(p["tip"], "") << codecs[i];
        }
    }
    EXPECT_EQ(seen[0]["pane"]["vw"], 320) << "H.264 plays everywhere: " << seen[0].dump();
    EXPECT_EQ(seen.back()["pane"]["tip"], "This video cannot be played here") << seen.back().dump();
}

TEST_F(ResultsEngineTest, ApplyingATrimAndACropMakesANewRecording) {
    const std::string src = clip("Mivra_2026-01-02_03-04-05.mp4", "4");
    const std::string original = testing::readFile(utf8ToPath(src));
    nlohmann::json last;
    std::string shown;
    // FFmpeg from the search path, as the program finds it.
    services.ffmpeg = std::make_shared<FFmpegProvider>(platform::NativeFFmpegSystem(backend.folders));
    run([&] {
        app->addResult(src, true);
        // The player can play; its length and frame size are known.
        auto playable = [](const nlohmann::json& s) {
            return s["pane"].is_object() && s["pane"]["ready"].get<int>() >= 3 && !s["pane"]["loading"].get<bool>() &&
                   s["pane"]["vw"].get<int>() > 0;
        };
        ASSERT_TRUE(waitFor(playable, 30000, kVideoStateScript)) << backend.current().dump();
        last = backend.current();
        EXPECT_EQ(last["pane"]["error"], 0);
        EXPECT_NEAR(last["pane"]["duration"].get<double>(), 4.0, 0.1);
        EXPECT_EQ(last["pane"]["vw"], 320);
        EXPECT_EQ(last["pane"]["vh"], 240);

        // The page's own edit state and its Apply, confirmed, as a user's drags
        // and clicks would leave them.
        backend.last->Eval(R"JS(
          onCropButton(view);
          view.crop = dragCrop(view.crop, "se", -159, -119, view.vw, view.vh, 1);
          view.crop = dragCrop(view.crop, "", 10, 20, view.vw, view.vh, 1);
          onTrimButton(view);
          view.ts = dragTrimStart(view, 1);
          view.te = dragTrimEnd(view, 3);
          view.hasTrim = hasTrimAt(view.ts, view.te, view.duration);
          onTrimButton(view);
          askApply(view);
          mivraEditDialogKey("Enter");
        )JS");
        // The tab switches to the new file once the player can play it.
        ASSERT_TRUE(waitFor(
            [&](const nlohmann::json& s) {
                return s["active"].is_string() && s["active"] != "Mivra_2026-01-02_03-04-05.mp4" && playable(s) &&
                       !s["pane"]["busy"].get<bool>();
            },
            60000, kVideoStateScript))
            << backend.current().dump();
        last = backend.current();
        shown = last["active"];
        EXPECT_EQ(last["pane"]["vw"], 160) << last.dump();
        EXPECT_EQ(last["pane"]["vh"], 120) << last.dump();
        EXPECT_EQ(last["pane"]["tip"], "") << last.dump();
        app->Quit();
    });
    // A new history file of the chosen length and size; the source as it was.
    const auto made = historyDir() / shown;
    ASSERT_TRUE(std::filesystem::exists(made)) << shown;
    const std::string info = probe(pathToUtf8(made));
    ASSERT_GE(info.size(), 9u) << info;
    EXPECT_EQ(info.substr(0, 8), "160,120,") << info;
    EXPECT_NEAR(std::stod(info.substr(8)), 2.0, 0.15) << info;
    EXPECT_EQ(testing::readFile(utf8ToPath(src)), original);
    EXPECT_FALSE(std::filesystem::exists(utf8ToPath(pathToUtf8(made) + ".tmp.mp4")));
}

// Markup mode's own state, reported like kStateScript's.
constexpr char kMarkupStateScript[] = R"JS(
(function () {
  var s = {
    active: (document.querySelector("#tabs .tab.active .name") || {}).textContent || null,
    hud: document.getElementById("hud").hidden ? null : document.getElementById("hud").textContent,
    marking: !!(window.view && view.mk),
    message: window.view && view.mk ? view.mk.bar.querySelector(".mkmsg").textContent : "",
    loaded: !!(window.view && view.media && view.media.complete && view.nw > 0)
  };
  window.mivraPublish("test-state:" + JSON.stringify(s));
})())JS";

TEST_F(ResultsEngineTest, MarkingUpAPictureMakesANewHistoryFileAndShowsIt) {
    std::filesystem::create_directories(historyDir());
    const std::string src = png("Mivra_2026-01-02_03-04-05.png", 64, 48);
    const std::string original = testing::readFile(utf8ToPath(src));
    nlohmann::json last;
    run([&] {
        app->addResult(src, false);
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s["loaded"] == true; }, 30000, kMarkupStateScript))
            << backend.current().dump();
        // The mode entered by its key, a solid box drawn into the state, and Save.
        backend.last->Eval(R"JS(
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "e", code: "KeyE", bubbles: true }));
          view.mk.state.marks.push({ type: "redact", color: "#000000", width: 6, size: 24, x0: 10, y0: 8, x1: 30, y1: 20 });
          commitState(view);
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true }));
        )JS");
        ASSERT_TRUE(waitFor(
            [](const nlohmann::json& s) {
                return s["active"] == "Mivra_2026-01-02_03-04-05_marked.png" && s["marking"] == false &&
                       s["loaded"] == true;
            },
            30000, kMarkupStateScript))
            << backend.current().dump();
        last = backend.current();
        EXPECT_EQ(last["hud"], "64\u00d748 \u00b7 100%") << last.dump();
        app->Quit();
    });
    const auto made = historyDir() / "Mivra_2026-01-02_03-04-05_marked.png";
    auto image = LoadImage(made);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 64);
    ASSERT_EQ(image->height, 48);
    int wrong = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = image->at(x, y);
            const bool inBox = x >= 10 && x < 30 && y >= 8 && y < 20;
            const uint8_t want = inBox ? 0 : 220;
            if (p[0] != want || p[1] != 0 || p[2] != 0 || p[3] != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(testing::readFile(utf8ToPath(src)), original);
    ASSERT_EQ(backend.fakeClipboard.images.size(), 1u);
    EXPECT_EQ(backend.fakeClipboard.images[0].pixels, image->pixels);
}

// The active pane's seek-bar strip and its first picture as the engine
// loaded it from the server.
constexpr char kPreviewScript[] = R"JS(
(function () {
  var p = window.view && view.video ? view : null;
  if (!p || !p.previews) return window.mivraPublish("test-state:" + JSON.stringify({ strip: null }));
  var img = new Image();
  img.onload = img.onerror = function () {
    window.mivraPublish("test-state:" + JSON.stringify({
      strip: { times: p.previews.times, width: img.naturalWidth, height: img.naturalHeight }
    }));
  };
  img.src = p.previews.url + "1.jpg";
})())JS";

// A video's tab gets its strip of key-frame pictures, made by the real
// FFmpeg and served below the run's secret; quitting removes them.
TEST_F(ResultsEngineTest, AVideoTabGetsItsSeekBarPictures) {
    std::filesystem::create_directories(historyDir());
    const std::string src = pathToUtf8(historyDir() / "Mivra_2026-01-02_03-04-05.mp4");
    auto ffmpeg = platform::StartProcess({"ffmpeg", {"-y",        "-hide_banner",
                                                     "-loglevel", "error",
                                                     "-f",        "lavfi",
                                                     "-i",        "testsrc2=size=320x240:rate=25",
                                                     "-t",        "6",
                                                     "-c:v",      "libx264",
                                                     "-preset",   "veryfast",
                                                     "-g",        "50",
                                                     "-pix_fmt",  "yuv420p",
                                                     "-movflags", "+faststart",
                                                     src}},
                                         {});
    ASSERT_TRUE(ffmpeg);
    ASSERT_EQ((*ffmpeg)->Wait(), 0);
    services.ffmpeg = std::make_shared<FFmpegProvider>(platform::NativeFFmpegSystem(backend.folders));
    nlohmann::json last;
    run([&] {
        app->addResult(src, true);
        ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s.contains("strip") && s["strip"].is_object(); },
                            30000, kPreviewScript))
            << backend.current().dump();
        last = backend.current();
        app->Quit();
    });
    EXPECT_EQ(last["strip"]["times"], nlohmann::json({0.0, 2.0, 4.0})) << last.dump();
    EXPECT_EQ(last["strip"]["width"], 160) << last.dump();
    EXPECT_EQ(last["strip"]["height"], 120) << last.dump();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp" / "Mivra" / "previews"));
}

// The edited file (the active pane's) and its source, drawn by the engine
// itself, one player at a time, at the pairs of times in window.__pairs
// (edited, source); reported as each pair's mean absolute difference, with
// the edited file's length.
constexpr char kCompareScript[] = R"JS(
(function () {
  if (window.__comparing) return;
  window.__comparing = true;
  function grab(url, t) {
    return new Promise(function (resolve, reject) {
      var v = document.createElement("video");
      v.muted = true;
      v.preload = "auto";
      v.addEventListener("error", function () { reject(new Error("cannot play " + url)); });
      v.addEventListener("loadeddata", function () {
        v.addEventListener("seeked", function () {
          var c = document.createElement("canvas");
          c.width = 160;
          c.height = 120;
          var g = c.getContext("2d");
          g.drawImage(v, 0, 0, 160, 120);
          resolve({ pixels: g.getImageData(0, 0, 160, 120).data, duration: v.duration });
        }, { once: true });
        v.currentTime = t;
      }, { once: true });
      v.src = url;
    });
  }
  function diff(a, b) {
    var sum = 0;
    for (var i = 0; i < a.length; i += 4) sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]);
    return sum / (a.length / 2);
  }
  var edited = view.src;
  var diffs = [];
  var duration = 0;
  window.__pairs.reduce(function (p, pair) {
    return p.then(function () {
      return grab(edited, pair[0]).then(function (a) {
        duration = a.duration;
        return grab(window.__source, pair[1]).then(function (b) { diffs.push(diff(a.pixels, b.pixels)); });
      });
    });
  }, Promise.resolve()).then(function () {
    window.mivraPublish("test-state:" + JSON.stringify({ duration: duration, diffs: diffs }));
  }, function (e) { window.mivraPublish("test-state:" + JSON.stringify({ error: String(e) })); });
})())JS";

// A trim copied rather than encoded, as the engine plays it: from the frame
// at the cut to the end, as long as that.
class CopiedTrimEngineTest : public ResultsEngineTest {
protected:
    // Makes a 10 s recording (a key frame every 2 s; frames reordered or
    // not), trims it to [ts, te) through the page and Apply, and compares
    // the new file with the source at `pairs` of times in the engine.
    nlohmann::json trimAndCompare(bool reordered, double ts, double te,
                                  const std::vector<std::pair<double, double>>& pairs) {
        std::filesystem::create_directories(historyDir());
        const std::string src = pathToUtf8(historyDir() / "Mivra_2026-01-02_03-04-05.mp4");
        std::vector<std::string> args{"-y",      "-hide_banner", "-loglevel", "error",
                                      "-f",      "lavfi",        "-i",        "testsrc2=size=320x240:rate=25",
                                      "-f",      "lavfi",        "-i",        "sine=frequency=440",
                                      "-t",      "10",           "-c:v",      "libx264",
                                      "-preset", "veryfast",     "-g",        "50"};
        if (!reordered) args.insert(args.end(), {"-bf", "0"});
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", src});
        auto ffmpeg = platform::StartProcess({"ffmpeg", args}, {});
        EXPECT_TRUE(ffmpeg);
        if (!ffmpeg || (*ffmpeg)->Wait() != 0) return nullptr;
        services.ffmpeg = std::make_shared<FFmpegProvider>(platform::NativeFFmpegSystem(backend.folders));
        nlohmann::json pairsJson = nlohmann::json::array();
        for (auto [a, b] : pairs) pairsJson.push_back({a, b});
        nlohmann::json last;
        run([&] {
            app->addResult(src, true);
            auto playable = [](const nlohmann::json& s) {
                return s["pane"].is_object() && s["pane"]["ready"].get<int>() >= 3 &&
                       !s["pane"]["loading"].get<bool>() && s["pane"]["vw"].get<int>() > 0;
            };
            ASSERT_TRUE(waitFor(playable, 30000, kVideoStateScript)) << backend.current().dump();
            backend.last->Eval("window.__source = view.src; window.__pairs = " + pairsJson.dump() + ";" +
                               "onTrimButton(view); view.ts = dragTrimStart(view, " + std::to_string(ts) +
                               "); view.te = dragTrimEnd(view, " + std::to_string(te) + R"JS();
              view.hasTrim = hasTrimAt(view.ts, view.te, view.duration);
              onTrimButton(view);
              askApply(view);
              mivraEditDialogKey("Enter");
            )JS");
            ASSERT_TRUE(waitFor(
                [&](const nlohmann::json& s) {
                    return s["active"].is_string() && s["active"] != "Mivra_2026-01-02_03-04-05.mp4" && playable(s) &&
                           !s["pane"]["busy"].get<bool>();
                },
                60000, kVideoStateScript))
                << backend.current().dump();
            ASSERT_TRUE(waitFor([](const nlohmann::json& s) { return s.contains("diffs") || s.contains("error"); },
                                60000, kCompareScript))
                << backend.current().dump();
            last = backend.current();
            app->Quit();
        });
        return last;
    }
};

// Cut at the start only, between key frames, with frames reordered (the
// encoder's default) or not: the first frame is the one at 3 s, not one
// beside it, and every later one is the source's 3 s later, those of the
// last group of pictures too.
class StartCutEngineTest : public CopiedTrimEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartCutEngineTest, PlaysFromTheFrameAtTheCut) {
    const auto got = trimAndCompare(
        GetParam(), 3, 10, {{0.02, 3.02}, {0.02, 2.98}, {0.02, 3.06}, {1.1, 4.1}, {3.1, 6.1}, {5.5, 8.5}, {6.9, 9.9}});
    ASSERT_TRUE(got.contains("diffs")) << got.dump();
    const auto& d = got["diffs"];
    EXPECT_NEAR(got["duration"].get<double>(), 7.0, 0.05) << got.dump();
    for (size_t i : {0, 3, 4, 5, 6}) EXPECT_LT(d[i].get<double>(), 1.0) << i << ": " << got.dump();
    EXPECT_GT(d[1].get<double>(), d[0].get<double>() + 1) << got.dump();
    EXPECT_GT(d[2].get<double>(), d[0].get<double>() + 1) << got.dump();
}

INSTANTIATE_TEST_SUITE_P(Frames, StartCutEngineTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Reordered" : "InOrder"; });

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
