// The results page's video pane in the real engine with the real native side:
// seek latency on a long recording served from /hist/ (a press on the seek
// bar to the frame shown, at random points), and the time from Apply to the
// transformed file's report for a trim. bench/video_pane.sh makes the clips
// and runs it under a display:
//   video_pane_bench <long recording> <clip to trim> [seeks [hovers]]
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.h"
#include "core/utf8_path.h"
#include "message_tap.h"
#include "platform/backend.h"
#include "platform/ffmpeg_system.h"
#include "platform/linux/linux_backend.h"
#include "platform/process.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"

namespace {

using namespace mivra;
using testing::pumpUntil;

// Runs `seeks` presses on the visible pane's seek bar at random points once
// the player can play. Each press is the bar's own pointer handler; the
// frame counts as shown when the engine hands it to the compositor
// (requestVideoFrameCallback) or two display frames after "seeked",
// whichever comes first: WebKitGTK calls no frame callback for a seek of a
// paused player. Posts the times in milliseconds, how many were timed by a
// frame callback, and the number of seeks whose frame never showed.
constexpr char kSeekProbe[] = R"JS(
(function (post, seeks) {
  var p = view;
  var bar = p.track.parentNode;
  var r = p.track.getBoundingClientRect();
  var times = [];
  var byCallback = 0;
  function shown(v, done) {
    var over = false;
    function once(exact) {
      if (over) return;
      over = true;
      if (exact) byCallback++;
      done();
    }
    if (typeof v.requestVideoFrameCallback === "function") v.requestVideoFrameCallback(function () { once(true); });
    v.addEventListener("seeked", function () {
      requestAnimationFrame(function () { requestAnimationFrame(function () { once(false); }); });
    }, { once: true });
  }
  var failed = 0;
  function one() {
    if (times.length + failed === seeks) {
      post(JSON.stringify({ id: 0, method: "benchSeeks", params: [times, byCallback, failed] }));
      return;
    }
    var x = r.left + (0.02 + Math.random() * 0.96) * r.width;
    var y = r.top + r.height / 2;
    var t0 = performance.now();
    // A seek whose frame never shows counts as failed after 15 s.
    var settled = false;
    var watchdog = setTimeout(function () {
      settled = true;
      failed++;
      one();
    }, 15000);
    shown(p.media, function () {
      if (settled) return;
      settled = true;
      clearTimeout(watchdog);
      times.push(performance.now() - t0);
      setTimeout(one, 50);
    });
    var ev = { bubbles: true, clientX: x, clientY: y, button: 0, pointerId: 1, pointerType: "mouse", isPrimary: true };
    p.track.dispatchEvent(new PointerEvent("pointerdown", ev));
    bar.dispatchEvent(new PointerEvent("pointerup", ev));
  }
  one();
}))JS";

// Trims the visible pane to its first `seconds` and applies it, timing from
// the request to the transformation's report.
constexpr char kTrimProbe[] = R"JS(
(function (post, seconds) {
  var p = view;
  var done = window.mivraTransformDone;
  var t0 = 0;
  window.mivraTransformDone = function (report) {
    post(JSON.stringify({ id: 0, method: "benchTrim", params: [performance.now() - t0, report.status] }));
    done(report);
  };
  var call = window.mivraTransformVideo;
  window.mivraTransformVideo = function (id, edit) {
    t0 = performance.now();
    return call(id, edit);
  };
  p.ts = 0;
  p.te = seconds;
  p.hasTrim = true;
  runTransform(p);
}))JS";

// Reports the visible video pane once it can play; one watcher per page.
constexpr char kReadyProbe[] = R"JS(
(function (post) {
  if (window.__benchWatching) return;
  window.__benchWatching = true;
  function tick() {
    var p = window.view;
    if (p && p.video && p.vw > 0 && p.media.readyState >= 3 && p.busyEl.hidden && !p.busy) {
      window.__benchWatching = false;
      post(JSON.stringify({ id: 0, method: "benchReady", params: [p.duration, p.vw, p.vh, itemById(p.id).name] }));
      return;
    }
    setTimeout(tick, 20);
  }
  tick();
}))JS";

// Plays the visible pane from when it can play until `after` ms past the
// moment its seek-bar strip reaches the page, then pauses. Posts, for the
// time before the strip and the time after it, how fast the playhead moved
// against the clock and the frames shown and dropped, and the strip's size.
constexpr char kPlaybackProbe[] = R"JS(
(function (post, after) {
  var v = view.media;
  function sample() {
    var q = typeof v.getVideoPlaybackQuality === "function" ? v.getVideoPlaybackQuality() : null;
    return { t: performance.now(), c: v.currentTime, shown: q ? q.totalVideoFrames : -1,
             dropped: q ? q.droppedVideoFrames : -1 };
  }
  function span(a, b) {
    return [b.t - a.t, (b.c - a.c) * 1000 / (b.t - a.t), b.shown - a.shown, b.dropped - a.dropped];
  }
  v.addEventListener("playing", function () {
    // The first seconds after "playing" hold the player's own start, which
    // is slow whether a strip is being made or not: they are told apart.
    var start = sample(), made = null, settled = null;
    function tick() {
      if (!made && !settled && performance.now() - start.t >= 3000) settled = sample();
      if (!made && view.previews) made = sample();
      if (made && performance.now() - made.t >= after) {
        var end = sample();
        v.pause();
        post(JSON.stringify({ id: 0, method: "benchPlay",
          params: [span(start, made), span(made, end), view.previews.times.length,
                   settled ? span(start, settled) : null, settled ? span(settled, made) : null] }));
        return;
      }
      setTimeout(tick, 10);
    }
    tick();
  }, { once: true });
  playQuietly(v);
}))JS";

// Moves the pointer over the seek bar `moves` times, to random points, as a
// hovering mouse does, and times each move to its preview picture decoded
// and on screen (the next display frame). Moves that land on the picture
// already shown are not counted. Posts the times in milliseconds.
constexpr char kHoverProbe[] = R"JS(
(function (post, moves) {
  var p = view;
  var bar = p.track.parentNode;
  var r = p.track.getBoundingClientRect();
  var img = p.prevImg;
  var times = [], failed = 0;
  function one() {
    if (times.length + failed === moves) {
      bar.dispatchEvent(new PointerEvent("pointerleave", { pointerId: 1, pointerType: "mouse" }));
      post(JSON.stringify({ id: 0, method: "benchHover", params: [times, failed] }));
      return;
    }
    var x = r.left + (0.02 + Math.random() * 0.96) * r.width;
    var before = img.getAttribute("src");
    var t0 = performance.now();
    bar.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x, clientY: r.top + r.height / 2,
      pointerId: 1, pointerType: "mouse", isPrimary: true, buttons: 0 }));
    if (img.getAttribute("src") === before || p.prev.hidden) { setTimeout(one, 0); return; }
    img.decode().then(function () {
      requestAnimationFrame(function () {
        times.push(performance.now() - t0);
        setTimeout(one, 30);
      });
    }, function () { failed++; setTimeout(one, 30); });
  }
  one();
}))JS";

// What the player got to, for a report when it never became playable.
constexpr char kPlayerState[] = R"JS(
(function (post) {
  var p = window.view, v = p && p.media;
  post(JSON.stringify({ id: 0, method: "benchState", params: [v ? { ready: v.readyState, network: v.networkState,
    error: v.error ? v.error.code + " " + v.error.message : null, duration: v.duration, vw: p.vw,
    overlay: !p.busyEl.hidden, busy: p.busy, paused: v.paused, seeking: v.seeking, time: v.currentTime } : null] }));
}))JS";

std::mutex mu;
nlohmann::json lastMessage;

class BenchBackend : public testing::FakeBackend {
public:
    platform::WebView* last = nullptr;
    std::string bridge;
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        platform::WebViewOptions o = options;
        // The page's post function, kept for the probes.
        o.bridgeScript = "(function (post) { (" + options.bridgeScript + ")(post); window.__benchPost = post; })";
        auto tap = std::make_shared<bench::MessageTap>(std::move(events), [](const std::string& message) {
            if (message.find("\"method\":\"bench") == std::string::npos) return false;
            std::lock_guard lock(mu);
            lastMessage = nlohmann::json::parse(message, nullptr, false);
            return true;
        });
        auto view = platform::linux_backend::createWebView(o, std::move(tap));
        if (view) last = view->get();
        return view;
    }
};

nlohmann::json waitMessage(const std::string& method, int ms) {
    nlohmann::json got;
    pumpUntil(
        [&] {
            std::lock_guard lock(mu);
            if (lastMessage.is_object() && lastMessage["method"] == method) {
                got = lastMessage;
                lastMessage = nullptr;
                return true;
            }
            return false;
        },
        ms);
    return got;
}

void run(BenchBackend& backend, const char* probe, const std::string& arg) {
    backend.last->Eval(std::string("(") + probe + ")(window.__benchPost" + (arg.empty() ? "" : ", " + arg) + ")");
}

// Waits for the pane of the history file `name` to become playable. The
// watcher is sent again now and then: one sent before the page had loaded
// went with the blank document.
nlohmann::json waitPlayable(BenchBackend& backend, const std::string& name, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        run(backend, kReadyProbe, "");
        auto got = waitMessage("benchReady", 1000);
        if (!got.is_null() && got["params"][3] == name) return got;
    }
    return nullptr;
}

std::filesystem::path placeInHistory(const std::filesystem::path& file, const std::filesystem::path& history,
                                     const std::string& prefix = "Mivra_") {
    const auto to = history / (prefix + file.filename().string());
    std::error_code ec;
    std::filesystem::create_hard_link(file, to, ec);
    if (ec) std::filesystem::copy_file(file, to, ec);
    return to;
}

void printSpan(const char* when, const nlohmann::json& span) {
    std::printf("playing %s (%.1f s): playhead at %.2fx the clock, %d frames shown, %d dropped\n", when,
                span[0].get<double>() / 1000, span[1].get<double>(), span[2].get<int>(), span[3].get<int>());
}

// The seek-bar strip of the visible pane: playback while it is being made and
// after, the time from opening the tab to the strip on the page, and hovering
// previews once it is there.
bool previewPhases(BenchBackend& backend, std::chrono::steady_clock::time_point opened, int hovers) {
    run(backend, kPlaybackProbe, "3000");
    auto played = waitMessage("benchPlay", 300000);
    if (played.is_null()) {
        std::fprintf(stderr, "the recording did not play, or no seek-bar strip reached the page\n");
        return false;
    }
    const auto& p = played["params"];
    printSpan("while the strip is made", p[0]);
    if (!p[3].is_null()) {
        printSpan("  its first 3 s (the player's start)", p[3]);
        printSpan("  the rest of it", p[4]);
    }
    printSpan("with the strip made", p[1]);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() - p[1][0].get<double>() / 1000;
    std::printf("tab opened -> seek-bar strip on the page: %.1f s, %d pictures\n", took, p[2].get<int>());
    run(backend, kHoverProbe, std::to_string(hovers));
    auto got = waitMessage("benchHover", 600000);
    if (got.is_null()) {
        std::fprintf(stderr, "the hover moves did not finish\n");
        return false;
    }
    std::vector<double> t = got["params"][0];
    const int failed = got["params"][1];
    if (t.empty()) {
        std::fprintf(stderr, "no preview picture was shown\n");
        return false;
    }
    std::sort(t.begin(), t.end());
    std::printf(
        "pointer over the seek bar -> preview on screen, %zu moves: median %.1f ms, 90%% %.1f, max %.1f"
        " (%d not shown)\n",
        t.size(), t[t.size() / 2], t[t.size() * 9 / 10], t.back(), failed);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The web windows' host process is this executable too.
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    if (argc < 3) {
        std::fprintf(stderr, "usage: video_pane_bench <long recording> <clip to trim> [seeks [hovers]]\n");
        return 2;
    }
    const int seeks = argc > 3 ? std::atoi(argv[3]) : 20;
    const int hovers = argc > 4 ? std::atoi(argv[4]) : 40;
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
    const auto history = dir.path() / "home" / "Documents" / "Mivra";
    std::filesystem::create_directories(history);
    const auto longOne = placeInHistory(argv[1], history);
    const auto clip = placeInHistory(argv[2], history);
    // The same recording under another name, so that its seek-bar strip is
    // made anew while it plays.
    const auto again = placeInHistory(argv[1], history, "Mivra_again_");

    int status = 0;
    std::unique_ptr<App> app;
    backend.loopScript = [&] {
        app->addResult(pathToUtf8(longOne), true);
        auto ready = waitPlayable(backend, longOne.filename().string(), 120);
        if (ready.is_null()) {
            run(backend, kPlayerState, "");
            std::fprintf(stderr, "the long recording never became playable: %s\n",
                         waitMessage("benchState", 5000).dump().c_str());
            status = 1;
        } else {
            std::printf("long recording: %.0f s, %dx%d\n", ready["params"][0].get<double>(),
                        ready["params"][1].get<int>(), ready["params"][2].get<int>());
            run(backend, kSeekProbe, std::to_string(seeks));
            auto got = waitMessage("benchSeeks", 600000);
            std::vector<double> t;
            if (!got.is_null()) t = got["params"][0].get<std::vector<double>>();
            const int failed = got.is_null() ? seeks : got["params"][2].get<int>();
            if (!t.empty()) {
                std::sort(t.begin(), t.end());
                std::printf(
                    "seek-bar press -> frame shown, %zu random seeks (%d by a frame callback, the rest by"
                    " \"seeked\" + 2 frames): median %.1f ms, min %.1f, max %.1f\n",
                    t.size(), got["params"][1].get<int>(), t[t.size() / 2], t.front(), t.back());
            }
            if (failed > 0) {
                run(backend, kPlayerState, "");
                std::fprintf(stderr, "%d seeks showed no frame; the player: %s\n", failed,
                             waitMessage("benchState", 5000).dump().c_str());
                status = 1;
            }
        }

        // Playing and hovering in a tab of another file: the first tab's strip
        // was made while it was sought, and this one's is made while it plays.
        const auto reopened = std::chrono::steady_clock::now();
        app->addResult(pathToUtf8(again), true);
        if (waitPlayable(backend, again.filename().string(), 120).is_null()) {
            std::fprintf(stderr, "the recording's second tab never became playable\n");
            status = 1;
        } else if (!previewPhases(backend, reopened, hovers)) {
            status = 1;
        }

        app->addResult(pathToUtf8(clip), true);
        ready = waitPlayable(backend, clip.filename().string(), 120);
        if (ready.is_null()) {
            std::fprintf(stderr, "the clip never became playable\n");
            status = 1;
        } else {
            const double half = ready["params"][0].get<double>() / 2;
            run(backend, kTrimProbe, std::to_string(half));
            auto got = waitMessage("benchTrim", 600000);
            if (got.is_null()) {
                std::fprintf(stderr, "no transformation report\n");
                status = 1;
            } else {
                std::printf("Apply -> transformed file reported (%s): %.0f ms for %.0f s of %dx%d cut to %.0f s\n",
                            got["params"][1].get<std::string>().c_str(), got["params"][0].get<double>(),
                            ready["params"][0].get<double>(), ready["params"][1].get<int>(),
                            ready["params"][2].get<int>(), half);
            }
        }
        app->Quit();
    };
    AppServices services;
    services.startProcess = platform::StartProcess;
    services.ffmpeg = std::make_shared<FFmpegProvider>(platform::NativeFFmpegSystem(backend.folders));
    auto made = App::NewApp(backend, backend.folders, "", "", services);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    app = std::move(made).value();
    if (!app->Run()) return 1;
    return status;
}
