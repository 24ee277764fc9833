// Markup mode of the results page in the real engine with the real native
// side, on a 3840x2160 screenshot: the key E to the mode's first frame, a pen
// stroke's points with 50 marks present, and Save (render, upload, PNG
// written, clipboard set, tab switched to the new picture shown). Run it
// under a display large enough for the window:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/linux/bench/markup_bench [runs]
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
#include "core/image.h"
#include "core/image_files.h"
#include "core/utf8_path.h"
#include "message_tap.h"
#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"

namespace {

using namespace mivra;
using testing::pumpUntil;

// The test screenshot is 3840 × 2160, which is 8,294,400 pixels or 33,177,600 bytes of RGBA.
// screenLike builds it at this size and the report prints it.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// Reports once the visible picture is loaded and not in markup mode.
constexpr char kReadyProbe[] = R"JS(
(function (post) {
  function tick() {
    var p = window.view;
    if (p && !p.video && !p.mk && p.nw > 0 && p.media.complete) {
      post(JSON.stringify({ id: 0, method: "benchReady", params: [p.nw, p.nh, itemById(p.id).name] }));
      return;
    }
    setTimeout(tick, 20);
  }
  tick();
}))JS";

// The key E as the page gets it, to the first frame that follows with the
// mode on screen; then the mode is left again.
constexpr char kEnterProbe[] = R"JS(
(function (post) {
  var t0 = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "e", code: "KeyE", bubbles: true }));
  var sync = performance.now() - t0;
  requestAnimationFrame(function () {
    var frame = performance.now() - t0;
    var on = !!view.mk;
    leaveMarkup(view);
    post(JSON.stringify({ id: 0, method: "benchEnter", params: [sync, frame, on] }));
  });
}))JS";

// 50 marks of every kind, then a pen stroke of `points` moves over them,
// each timed from the pointer event to the end of its handler (which draws
// the point) and, for the frame, to the next display frame.
constexpr char kPenProbe[] = R"JS(
(function (post, points) {
  var p = view;
  enterMarkup(p);
  var kinds = ["arrow", "rect", "ellipse", "line", "pen", "highlight", "text", "step", "redact", "pixelate", "blur"];
  for (var i = 0; i < 50; i++) {
    var t = kinds[i % kinds.length];
    var x = 100 + (i % 10) * 360, y = 100 + Math.floor(i / 10) * 400;
    var m = { type: t, color: "#e53935", width: 6, size: 24, x0: x, y0: y, x1: x + 300, y1: y + 200 };
    if (t === "pen" || t === "highlight") {
      m.pts = [];
      for (var k = 0; k < 60; k++) m.pts.push([x + k * 5, y + Math.sin(k / 5) * 50]);
    }
    if (t === "text") m.text = "Step " + i + "\nsecond line";
    if (t === "step") { delete m.x1; delete m.y1; }
    p.mk.state.marks.push(m);
  }
  commitState(p);
  setTool(p, "pen");
  var c = p.mk.canvases[2];
  var r = c.getBoundingClientRect();
  var ev = function (x, y) {
    return { bubbles: true, clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1, pointerType: "mouse", isPrimary: true };
  };
  c.dispatchEvent(new PointerEvent("pointerdown", ev(r.left + 100, r.top + 100)));
  var handler = [];
  var frames = [];
  var n = 0;
  function one() {
    if (n === points) {
      c.dispatchEvent(new PointerEvent("pointerup", ev(r.left + 100, r.top + 100)));
      post(JSON.stringify({ id: 0, method: "benchPen", params: [handler, frames, p.mk.state.marks.length] }));
      return;
    }
    var x = r.left + 100 + (n % 400) * 1.5;
    var y = r.top + 100 + Math.sin(n / 10) * 80 + 100;
    var t0 = performance.now();
    c.dispatchEvent(new PointerEvent("pointermove", ev(x, y)));
    handler.push(performance.now() - t0);
    n++;
    requestAnimationFrame(function () {
      frames.push(performance.now() - t0);
      one();
    });
  }
  one();
}))JS";

// Where Save's time goes in the page: rendering the full-size picture with
// the marks, and encoding it as PNG.
constexpr char kStagesProbe[] = R"JS(
(function (post) {
  var t0 = performance.now();
  var c = renderMarkup(view);
  var t1 = performance.now();
  canvasPng(c).then(function (blob) {
    post(JSON.stringify({ id: 0, method: "benchStages", params: [t1 - t0, performance.now() - t1, blob.size] }));
  });
}))JS";

// Ctrl+S with the 51 marks, to the new picture shown in the tab.
constexpr char kSaveProbe[] = R"JS(
(function (post) {
  var p = view;
  var before = itemById(p.id).name;
  var t0 = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true }));
  function tick() {
    var item = itemById(p.id);
    if (!p.mk && item.name !== before && p.nw > 0 && p.media.complete) {
      post(JSON.stringify({ id: 0, method: "benchSave", params: [performance.now() - t0, item.name] }));
      return;
    }
    var msg = p.mk && p.mk.bar.querySelector(".mkmsg").textContent;
    if (p.mk && !p.mk.saving && msg && msg.indexOf("\u2026") < 0) {
      post(JSON.stringify({ id: 0, method: "benchSave", params: [-1, msg] }));
      return;
    }
    setTimeout(tick, 2);
  }
  tick();
}))JS";

// The tap callback and waitMessage share these under the mutex. Only the latest bench message is
// kept, so a newer one replaces an unread older one. waitMessage sets it back to null once it has
// read it.
std::mutex mu;
nlohmann::json lastMessage;

// A FakeBackend whose web views are real Linux ones. Each view's page keeps its post function as
// window.__benchPost, and its bench messages are caught before the app sees them.
class BenchBackend : public testing::FakeBackend {
public:
    // The most recently created view, not owned here. run() evaluates probes in it, so no probe
    // may run before a view exists.
    platform::WebView* last = nullptr;
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        platform::WebViewOptions o = options;
        // Runs the app's own bridge script first, then stores post globally. Probes evaluated
        // later through Eval need it to answer.
        o.bridgeScript = "(function (post) { (" + options.bridgeScript + ")(post); window.__benchPost = post; })";
        // The tap claims any message whose text contains "method":"bench". Parsing without
        // exceptions turns malformed JSON into a discarded value, which is not an object, so
        // waitMessage never matches it. Every other message reaches the app's real events.
        auto tap = std::make_shared<bench::MessageTap>(std::move(events), [](const std::string& message) {
            if (message.find("\"method\":\"bench") == std::string::npos) return false;
            std::lock_guard lock(mu);
            lastMessage = nlohmann::json::parse(message, nullptr, false);
            return true;
        });
        auto view = platform::linux_backend::createWebView(o, std::move(tap));
        // last changes only when creation succeeds, so a failed attempt keeps the previous view.
        if (view) last = view->get();
        return view;
    }
};

// Pumps the event loop until the stored message carries this method, or until the ms budget given
// to pumpUntil runs out. On a timeout the result stays null, and callers test for that. Clearing
// lastMessage keeps one message from being taken twice.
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

void run(BenchBackend& backend, const char* probe, const std::string& arg = "") {
    // The argument is pasted in as JavaScript source. For example, run(backend, kPenProbe, "200")
    // evaluates "(probe)(window.__benchPost, 200)".
    backend.last->Eval(std::string("(") + probe + ")(window.__benchPost" + (arg.empty() ? "" : ", " + arg) + ")");
}

// A screenshot-like picture: flat areas, gradients and fine detail.
RgbaImage screenLike(int w, int h) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            const bool text = (y % 24) < 14 && (x % 9) < 6 && ((x * 31 + y * 17) % 7) < 4 && (x / 600) % 2 == 0;
            p[0] = text ? 20 : uint8_t(230 - (y * 40 / h));
            p[1] = text ? 20 : uint8_t(235 - (x * 30 / w));
            p[2] = text ? 30 : 240;
            p[3] = 255;
        }
    }
    return img;
}

// For an even count this takes the upper of the two middle values. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // The index is floor(q·n), clamped to n − 1. With 1000 pen samples and q = 0.95 this reads
    // element 950.
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    // When RunHelperMode yields a value, the process acts as that helper and exits with it, before
    // GTK is touched.
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    // atoi gives 0 for a non-numeric argument, which is then raised to 1 run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    testing::TempDir dir;
    BenchBackend backend;
    backend.folders.config = dir.path() / "config";
    backend.folders.home = dir.path() / "home";
    backend.folders.temp = dir.path() / "tmp";
    // Every folder the app uses lies under the temporary directory, and the language is fixed to
    // English.
    testing::writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
    const auto history = dir.path() / "home" / "Documents" / "Mivra";
    std::filesystem::create_directories(history);
    const auto shot = history / "Mivra_2026-01-02_03-04-05.png";
    // The screenshot file is written into the history folder before the app starts. If the PNG
    // cannot be saved, the benchmark exits with 1.
    if (!SavePNG(screenLike(kWidth, kHeight), shot)) return 1;

    int status = 0;
    std::unique_ptr<App> app;
    // The script uses app, which is assigned only after NewApp succeeds. It therefore relies on
    // being called from within app->Run().
    backend.loopScript = [&] {
        std::vector<double> enterSync, enterFrame, saves;
        std::vector<double> handler, frames, renders, encodes;
        double pngBytes = 0;
        // Checking status here stops the runs at the first failure. Each failure below sets status
        // and breaks.
        for (int i = 0; i < runs && status == 0; ++i) {
            // The same original file is opened on every run. Save then gives the item a new name,
            // which is what kSaveProbe waits for.
            app->addResult(pathToUtf8(shot), false);
            nlohmann::json ready;
            // Each attempt installs a new polling probe and waits up to 1 s for its answer. Up to
            // 60 attempts means about 60 s at most before the picture counts as never loaded.
            for (int k = 0; k < 60 && ready.is_null(); ++k) {
                run(backend, kReadyProbe);
                ready = waitMessage("benchReady", 1000);
            }
            if (ready.is_null()) {
                std::fprintf(stderr, "the picture never loaded\n");
                status = 1;
                break;
            }
            run(backend, kEnterProbe);
            auto entered = waitMessage("benchEnter", 10000);
            // params[2] reports whether view.mk was set by the frame after E. If it was not, the
            // mode never started.
            if (entered.is_null() || !entered["params"][2].get<bool>()) {
                std::fprintf(stderr, "the mode did not start\n");
                status = 1;
                break;
            }
            enterSync.push_back(entered["params"][0]);
            enterFrame.push_back(entered["params"][1]);
            // Each run adds 200 handler times and 200 frame times. The default 5 runs therefore
            // give 1000 samples for the median and p95.
            run(backend, kPenProbe, "200");
            auto pen = waitMessage("benchPen", 60000);
            if (pen.is_null()) {
                std::fprintf(stderr, "the stroke did not finish\n");
                status = 1;
                break;
            }
            for (double t : pen["params"][0]) handler.push_back(t);
            for (double t : pen["params"][1]) frames.push_back(t);
            run(backend, kStagesProbe);
            auto stages = waitMessage("benchStages", 60000);
            // A missing stages answer is not fatal. pngBytes keeps the size from the last run that
            // reported one.
            if (!stages.is_null()) {
                renders.push_back(stages["params"][0]);
                encodes.push_back(stages["params"][1]);
                pngBytes = stages["params"][2];
            }
            run(backend, kSaveProbe);
            auto saved = waitMessage("benchSave", 60000);
            // A time of −1 means markup mode stayed open and its bar showed a message without an
            // ellipsis. The probe treats that as Save having ended without success. dump prints
            // that message, or null on a timeout.
            if (saved.is_null() || saved["params"][0].get<double>() < 0) {
                std::fprintf(stderr, "Save failed: %s\n", saved.dump().c_str());
                status = 1;
                break;
            }
            saves.push_back(saved["params"][0]);
        }
        // With status 0, every run pushed enter and save times, so the max_element calls have
        // data. renders and encodes may be empty, and median then prints 0.
        if (status == 0) {
            std::printf("picture %dx%d, %d runs\n", kWidth, kHeight, runs);
            std::printf("key E -> mode on (handler): median %.1f ms, max %.1f\n", median(enterSync),
                        *std::max_element(enterSync.begin(), enterSync.end()));
            std::printf("key E -> next frame: median %.1f ms, max %.1f\n", median(enterFrame),
                        *std::max_element(enterFrame.begin(), enterFrame.end()));
            std::printf("pen point with 50 marks (handler, draws the point): median %.2f ms, p95 %.2f, max %.2f\n",
                        median(handler), percentile(handler, 0.95), *std::max_element(handler.begin(), handler.end()));
            std::printf("pen point -> next frame: median %.1f ms, p95 %.1f\n", median(frames),
                        percentile(frames, 0.95));
            std::printf("Save (render, upload, PNG written, clipboard, tab shows it): median %.0f ms, max %.0f\n",
                        median(saves), *std::max_element(saves.begin(), saves.end()));
            std::printf("  of which in the page: render %.0f ms, PNG encoding %.0f ms (%.1f MB)\n", median(renders),
                        median(encodes), pngBytes / 1e6);
        }
        // Quitting ends app->Run(), so main returns the status set above.
        app->Quit();
    };
    AppServices services;
    // The app is built on the bench backend and its temporary folders.
    auto made = App::NewApp(backend, backend.folders, "", "", services);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    app = std::move(made).value();
    // A failed Run returns 1. Otherwise the exit code is whatever the loop script stored in
    // status.
    if (!app->Run()) return 1;
    return status;
}
