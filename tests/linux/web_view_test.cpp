// Web windows on the real WebKitGTK engine (under Xvfb): the binding contract
// as a page sees it, pushes, the close guard, and the window's shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/embedded.h"
#include "platform/linux/linux_backend.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "web/bindings_script.h"
#include "web/web_window.h"
#include "x11_windows.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using testing::TempDir;
using testing::writeFile;

// The fake backend with the real web engine, so that the engine's data
// folder lies in a temporary folder of the test.
class EngineBackend : public testing::FakeBackend {
public:
    // Only the web view is made by the real Linux backend; every other platform call still goes to
    // the fake. The engine therefore writes its data under the folders the fake was given.
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        return platform::linux_backend::createWebView(options, std::move(events));
    }
};

// Keeps the unreserved URL characters (letters, digits, '-', '_', '.', '~') and writes every other
// byte as '%' plus two upper-case hex digits. A multi-byte UTF-8 character therefore becomes one
// escape per byte, and the caller's bytes need no re-encoding.
std::string percentEncode(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: '<' (0x3C) becomes "%3C", and a space (0x20) becomes
            // "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A data URL needs no server. The charset tells the engine to read the escaped bytes as UTF-8, so
// pages with non-ASCII text such as kHostile's decode as written.
std::string pageURL(std::string_view html) { return "data:text/html;charset=utf-8," + percentEncode(html); }

// What a page reports through its `mivraReport` binding, from the window's
// binding thread.
class Reports {
public:
    // Called from a window's binding thread while the test thread reads, so every access goes
    // through the mutex.
    void add(std::string r) {
        std::lock_guard lock(mu_);
        list_.push_back(std::move(r));
    }
    // Returns a copy taken under the lock, so the caller can look at it while reports keep
    // arriving.
    std::vector<std::string> get() {
        std::lock_guard lock(mu_);
        return list_;
    }
    // Counts a fresh copy; it is used as a polling condition, where each call sees the latest
    // count.
    size_t size() { return get().size(); }

private:
    std::mutex mu_;
    std::vector<std::string> list_;
};

class WebViewTest : public ::testing::Test {
protected:
    // Runs before SetUp, so every window made by the test has the temporary folder in place before
    // the engine starts.
    WebViewTest() { backend.folders.temp = dir.path(); }

    void SetUp() override {
        // gtk_init_check returns false when no display can be opened, which turns a missing Xvfb
        // into a clear failure instead of a crash.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under Xvfb";
        // Checks that X11Windows opened its own display connection, since all window lookups go
        // through it.
        ASSERT_TRUE(x);
    }

    // Waits up to 10 s until closedCount equals the number of windows. Any window pushed into
    // `windows` must bump closedCount from OnClosed, or this wait always runs its full time.
    ~WebViewTest() override {
        for (auto& w : windows) w->Close();
        pumpUntil([&] { return closedCount == static_cast<int>(windows.size()); }, 10000);
    }

    // A thin forward that gives the fixture's waits a 20 s default.
    bool pumpUntil(const std::function<bool()>& cond, int ms = 20000) { return testing::pumpUntil(cond, ms); }

    // The shown window with this title, once the web host shows it; 0 when
    // it does not.
    Window findWindow(const std::string& title, int ms = 20000) {
        Window found = 0;
        // The assignment inside the condition keeps the last lookup, so `found` is the window at
        // the moment the wait ends, or 0 on timeout.
        pumpUntil([&] { return (found = x.find(title)) != 0; }, ms);
        return found;
    }

    // Builds the window but does not start it: the caller may add bindings and must call Start. An
    // empty icon path is passed, and every window gets the report and confirm-close bindings.
    std::shared_ptr<WebWindow> open(const std::string& title, const std::string& html, bool guarded = false,
                                    int width = 400, int height = 300, bool fixed = false) {
        auto w = NewWebWindow(backend, title, pageURL(html), "", width, height, fixed);
        if (guarded) w->GuardClose();
        w->Bind("mivraReport", [this](std::string r) { reports.add(std::move(r)); });
        // Captures the raw pointer rather than the shared_ptr, so the binding holds no ownership
        // of its own window.
        w->Bind("mivraConfirmClose", [raw = w.get()] { raw->ConfirmClose(); });
        w->OnClosed = [this] {
            // The OR makes the flag sticky: once any window closes on the test thread, it stays
            // true.
            closedOnUiThread = closedOnUiThread || std::this_thread::get_id() == uiThread;
            ++closedCount;
        };
        windows.push_back(w);
        return w;
    }

    TempDir dir;
    EngineBackend backend;
    testing::X11Windows x;
    std::vector<std::shared_ptr<WebWindow>> windows;
    Reports reports;
    std::atomic<int> closedCount{0};
    std::atomic<bool> closedOnUiThread{false};
    // Taken when the fixture is built, on the thread that runs the test body and pumps GTK.
    const std::thread::id uiThread = std::this_thread::get_id();
};

// Texts that break script text if pasted instead of encoded.
const std::vector<std::string> kHostile = {
    "\"); window.pwned = 1; (\"",
    "</script><script>window.pwned = 1</script>",
    "a\u2028b\u2029c",
    "back\\slash",
    "`${window.pwned = 1}`",
    "Привет 😀",
};

TEST_F(WebViewTest, BindingContractSeenFromThePage) {
    // Written from the binding worker and read at the end, hence atomic, or guarded by calledMu
    // for the vector.
    std::atomic<bool> ranOnUiThread{false};
    std::vector<int64_t> calledWith;
    std::mutex calledMu;
    auto w = open("Contract", R"(<!DOCTYPE html><html><head><script>
"use strict";
window.early = typeof mivraAdd === "function" && typeof mivraReady === "function";
function settle(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {err: e}; }); }
async function run(hostile) {
  var out = {early: window.early};
  out.add = await settle(mivraAdd(2, 3));
  out.fraction = await settle(mivraAdd(2.5, 1));
  out.tooFew = await settle(mivraAdd(1));
  out.tooMany = await settle(mivraAdd(1, 2, 3));
  out.text = await settle(mivraAdd("1", 2));
  out.nothing = await settle(mivraNothing());
  out.ready = await settle(mivraReady());
  out.record = await settle(mivraRecord({b: "x", a: 1, unknown: true}));
  out.echo = [];
  for (var i = 0; i < hostile.length; i++) out.echo.push((await mivraEcho(hostile[i])) === hostile[i]);
  var order = [];
  await Promise.all([300, 0, 100].map(function (ms, i) {
    return mivraSlow(ms, i).then(function (v) { order.push(v); });
  }));
  out.order = order;
  out.pwned = window.pwned === undefined ? "no" : "yes";
  mivraReport(JSON.stringify(out));
}
// The test repeats the push until the page reports; on a slow machine the
// first run may still be going when the next push arrives.
window.mivraTakeHostile = function (hostile) { if (!window.running) { window.running = true; run(hostile); } };
</script></head><body></body></html>)");
    // Bound before Start, like all the other bindings, so the page's `early` check sees mivraAdd
    // and mivraReady already defined when its script runs.
    w->Bind("mivraAdd", [&](int64_t a, int64_t b) {
        std::lock_guard lock(calledMu);
        calledWith.push_back(a);
        ranOnUiThread = ranOnUiThread || std::this_thread::get_id() == uiThread;
        return a + b;
    });
    w->Bind("mivraNothing", [] {});
    // Passes the object through unchanged. The expectation below also pins that key order ("b"
    // before "a") and unknown keys survive the round trip.
    w->Bind("mivraRecord", [](WebJson j) { return j; });
    w->Bind("mivraEcho", [](std::string s) { return s; });
    // The page calls with (300,0), (0,1) and (100,2). If calls ran at once they would finish as
    // tags 1, 2, 0; run one at a time, they answer 0, 1, 2.
    w->Bind("mivraSlow", [](int64_t ms, int64_t tag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return tag;
    });
    ASSERT_TRUE(w->Start());
    // The page may not have defined the push target yet; retry until it reports.
    ASSERT_TRUE(pumpUntil([&] {
        // Each outer try pushes again and waits 500 ms. The page's `running` flag ignores pushes
        // that arrive while a run is already under way.
        w->Eval(PushScript("mivraTakeHostile", WebJson(kHostile)));
        return pumpUntil([&] { return reports.size() > 0; }, 500);
    }));

    // Only the first report counts; later pushes cannot add a second, because `running` stays
    // true.
    WebJson got = WebJson::parse(reports.get().front());
    EXPECT_EQ(got["early"], true) << "bindings exist before page script runs";
    EXPECT_EQ(got["add"], WebJson::parse(R"({"ok":5})"));
    // A non-integer number, a wrong argument count or a string is each turned into a rejected
    // promise with the decoder's message, before the C++ function is called.
    EXPECT_EQ(got["fraction"], WebJson::parse(R"({"err":"argument 1: cannot decode number 2.5 as integer"})"));
    EXPECT_EQ(got["tooFew"], WebJson::parse(R"({"err":"function arguments mismatch"})"));
    EXPECT_EQ(got["tooMany"], WebJson::parse(R"({"err":"function arguments mismatch"})"));
    EXPECT_EQ(got["text"], WebJson::parse(R"({"err":"argument 1: cannot decode string as integer"})"));
    EXPECT_EQ(got["nothing"], WebJson::parse(R"({"ok":null})"));
    EXPECT_EQ(got["ready"], WebJson::parse(R"({"ok":null})"));
    EXPECT_EQ(got["record"], WebJson::parse(R"({"ok":{"b":"x","a":1,"unknown":true}})"));
    EXPECT_EQ(got["echo"], WebJson(std::vector<bool>(kHostile.size(), true)));
    EXPECT_EQ(got["order"], WebJson::parse("[0,1,2]")) << "one call at a time, answered in the order they return";
    EXPECT_EQ(got["pwned"], "no");
    EXPECT_FALSE(ranOnUiThread) << "bindings run on the window's worker";
    std::lock_guard lock(calledMu);
    // Of all the mivraAdd calls, only (2,3) passes decoding, so a single recorded first argument
    // proves that rejected calls never ran.
    EXPECT_THAT(calledWith, ElementsAre(2)) << "rejected calls never reach the function";
}

TEST_F(WebViewTest, BlockedBindingHoldsUpOnlyItsOwnWindow) {
    std::promise<void> release;
    // A shared_future is copyable, as the std::function that wraps the binding needs; its wait()
    // also blocks every holder until set_value.
    auto released = release.get_future().share();
    const std::string page = R"(<script>
  mivraWait().then(function () { mivraReport("a done"); });
</script>)";
    auto a = open("Blocked", page);
    // Blocks a's binding worker until the test releases it, so a's page cannot report before then.
    a->Bind("mivraWait", [released] { released.wait(); });
    auto b = open("Free", R"(<script>mivraReport("b up");</script>)");
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    // While a is still blocked, b's report must arrive, which shows the windows do not share a
    // worker.
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 1; }));
    EXPECT_THAT(reports.get(), ElementsAre("b up"));
    // Only now can a's mivraWait resolve, so "a done" is always second.
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 2; }));
    EXPECT_THAT(reports.get(), ElementsAre("b up", "a done"));
}

// A page whose request-close function reports and confirms on the second ask.
const char* kGuardedPage = R"(<script>
var asked = 0;
window.mivraRequestClose = function () {
  asked++;
  mivraReport("asked " + asked);
  if (asked === 2) mivraConfirmClose();
};
mivraReport("loaded");
</script>)";

TEST_F(WebViewTest, CloseGuardAsksThePageUntilItConfirms) {
    auto w = open("Guarded", kGuardedPage, true);
    ASSERT_TRUE(w->Start());
    // Waiting for "loaded" ensures mivraRequestClose is defined before the first close request
    // arrives.
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 1; }));

    Window window = findWindow("Guarded");
    ASSERT_NE(window, 0u);
    // The first request reaches the page, which reports "asked 1" without confirming.
    x.requestClose(window);
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 2; }));
    // A condition that is never true makes this a plain 300 ms pump, giving a wrongly closing
    // window time to vanish.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(x.find("Guarded"), window);
    EXPECT_EQ(closedCount, 0);

    // The second request makes the page report "asked 2" and call mivraConfirmClose, which calls
    // ConfirmClose on the window.
    x.requestClose(window);
    ASSERT_TRUE(pumpUntil([&] { return closedCount == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return x.find("Guarded") == 0; }));
    EXPECT_THAT(reports.get(), ElementsAre("loaded", "asked 1", "asked 2"));
    EXPECT_FALSE(closedOnUiThread) << "OnClosed runs on the window's binding thread";
}

// The page is guarded but defines no mivraRequestClose, so a close request finds nothing to ask,
// and the window must stay.
TEST_F(WebViewTest, GuardedPageWithoutRequestCloseKeepsTheWindow) {
    auto w = open("Loading", R"(<script>mivraReport("loaded");</script>)", true);
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 1; }));
    Window window = findWindow("Loading");
    ASSERT_NE(window, 0u);
    x.requestClose(window);
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(x.find("Loading"), window);
    EXPECT_EQ(closedCount, 0);
}

// "Unguarded" closes on the first request without asking its page. "NativeClose" is guarded, but
// Close() from the program skips the page; so each page only ever reports "loaded".
TEST_F(WebViewTest, UnguardedWindowAndNativeCloseDoNotAsk) {
    auto settings = open("Unguarded", kGuardedPage);
    auto results = open("NativeClose", kGuardedPage, true);
    ASSERT_TRUE(settings->Start());
    ASSERT_TRUE(results->Start());
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 2; }));

    x.requestClose(findWindow("Unguarded"));
    ASSERT_TRUE(pumpUntil([&] { return closedCount == 1; }));
    results->Close();
    ASSERT_TRUE(pumpUntil([&] { return closedCount == 2; }));
    EXPECT_THAT(reports.get(), ElementsAre("loaded", "loaded"));

    // After close, Eval and Focus must be ignored: no new report arrives within the 200 ms pump.
    results->Eval("mivraReport('after close')");
    results->Focus();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(WebViewTest, WindowShapeFollowsTheOptions) {
    struct Case {
        const char* title;
        int width, height;
        bool fixed, noMinMax;
        int wantWidth, wantHeight;
    };
    GdkRectangle area;
    // The primary monitor's work area is the space a window may fill; the expected positions below
    // are taken from it.
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    // The "Results" case needs at least 1000x720, or its expected size could not fit.
    ASSERT_GE(area.width, 1000);
    ASSERT_GE(area.height, 720);
    // The "Huge" case asks for more than the work area, and expects the window clamped to exactly
    // the work area's size.
    const Case cases[] = {
        {"Results", 1000, 720, false, false, 1000, 720},
        {"Settings", 500, 620, true, true, 500, 620},
        {"Huge", 3000, 2000, false, false, area.width, area.height},
    };
    for (const Case& c : cases) {
        auto w = open(c.title, "<p>shape</p>", false, c.width, c.height, c.fixed);
        if (c.noMinMax) w->HideMinMax();
        ASSERT_TRUE(w->Start());
        Window window = findWindow(c.title);
        ASSERT_NE(window, 0u) << c.title;
        testing::X11Windows::Geometry g;
        ASSERT_TRUE(pumpUntil(
            [&] {
                g = x.geometry(window);
                return g.width == c.wantWidth && g.height == c.wantHeight;
            },
            3000))
            << c.title << " " << g.width << "x" << g.height;
        // Without a window manager there is no frame: the window is centred as placed.
        EXPECT_EQ(g.x, area.x + (area.width - c.wantWidth) / 2) << c.title;
        // Example: a 1000x720 window in a 1920x1080 work area at (0,0) should sit at x=460, y=180.
        EXPECT_EQ(g.y, area.y + (area.height - c.wantHeight) / 2) << c.title;
        // Fixed windows report equal minimum and maximum sizes; all others must not.
        EXPECT_EQ(x.resizable(window), !c.fixed) << c.title;

        if (c.noMinMax) {
            std::vector<long> hints;
            // The Motif hints are read as longs: item 0 holds the flags, and item 1 holds the
            // allowed functions.
            ASSERT_TRUE(pumpUntil([&] { return (hints = x.property32(window, "_MOTIF_WM_HINTS")).size() >= 2; }))
                << c.title;
            // Bit 1 of the flags says the functions field is in use; without it, item 1 would mean
            // nothing.
            EXPECT_TRUE(hints[0] & 1) << "functions given";
            EXPECT_EQ(hints[1] & (GDK_FUNC_MINIMIZE | GDK_FUNC_MAXIMIZE), 0) << c.title;
            EXPECT_TRUE(hints[1] & GDK_FUNC_CLOSE) << c.title;
        }
    }
}

// A window appears once its page has answered: drawn any earlier, its first
// frame waits on the engine while the engine waits on the window's host for
// the page's answer, which held up every window of the host for half a
// second now and then. A page that never answers still gets its window.
TEST_F(WebViewTest, WindowAppearsOnceItsPageAnswers) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> asked{false};
    // Bindings answer only the program's page names.
    testing::ScriptedHttpServer server([&](testing::HttpExchange& ex) {
        // Holds the page's answer until the test releases it, or for at most 20 s, and notes that
        // the page was asked for.
        if (ex.target() == "/page/results") {
            asked = true;
            answered.wait_for(std::chrono::seconds(20));
            ex.send(testing::httpResponse(200, "<script>mivraReport('held up')</script>", true,
                                          "Content-Type: text/html\r\n"));
        } else if (ex.target() == "/page/settings") {
            // The settings page never answers, so its window can only appear through the host's
            // fallback for a silent page.
            ex.waitForClose();
        } else {
            ex.send(testing::httpResponse(404, ""));
        }
    });
    ASSERT_TRUE(server.listening());
    // Shadows the fixture's open. It loads from the server instead of a data URL, adds no close
    // guard, and returns Start's result.
    auto open = [&](const std::string& title, const std::string& target) {
        auto w = NewWebWindow(backend, title, server.url(target), "", 300, 200, false);
        w->Bind("mivraReport", [this](std::string r) { reports.add(std::move(r)); });
        w->OnClosed = [this] { ++closedCount; };
        windows.push_back(w);
        return w->Start();
    };

    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(open("Held", "/page/results"));
    // The host has made the window and asked for its page.
    ASSERT_TRUE(pumpUntil([&] { return asked.load(); }));
    // Gives a window that wrongly shows early another 200 ms to appear.
    pumpUntil([] { return false; }, 200);
    // A page silent for a second gets its window anyway, so a window found
    // later than that tells nothing; a machine slow enough to get here that
    // late checks only what follows.
    const auto held = x.find("Held");
    // Checks only under 800 ms after opening, safely before the one-second fallback could show the
    // window on its own.
    if (std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(800)) {
        EXPECT_EQ(held, 0u) << "shown before its page answered";
    }
    answer.set_value();
    EXPECT_NE(findWindow("Held"), 0u);
    EXPECT_TRUE(pumpUntil([&] { return reports.size() == 1; }));
    EXPECT_THAT(reports.get(), ElementsAre("held up"));

    // The 20 s wait in findWindow is far longer than the one-second fallback, so the window must
    // turn up.
    ASSERT_TRUE(open("Silent", "/page/settings"));
    EXPECT_NE(findWindow("Silent"), 0u) << "a page that never answers still gets its window";
}

TEST_F(WebViewTest, IconComesFromTheFile) {
    // The program's own icon file, as start-up writes it to the temporary folder.
    auto ico = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(ico);
    // Writes the embedded icon bytes unchanged to the temporary folder, where the window is told
    // to load it from.
    writeFile(dir.path() / "app.ico", std::string(ico->begin(), ico->end()));
    auto w =
        NewWebWindow(backend, "Iconic", pageURL("<p>icon</p>"), (dir.path() / "app.ico").string(), 300, 200, false);
    windows.push_back(w);
    // Needed so that the fixture's destructor counts this window as closed.
    w->OnClosed = [this] { ++closedCount; };
    ASSERT_TRUE(w->Start());
    Window window = findWindow("Iconic");
    ASSERT_NE(window, 0u);
    // The icon lands in _NET_WM_ICON once the host has loaded the file, so any data there shows
    // the file was read.
    EXPECT_TRUE(pumpUntil([&] { return !x.property32(window, "_NET_WM_ICON").empty(); }));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
