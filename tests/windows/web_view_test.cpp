/*
 * Tests the Win32 web window engine in four parts: the failure path when the real native backend
 * has no browser runtime, the vtable slots of the declared WebView2 COM interfaces, the table of
 * responses to browser process failures, and the window's behaviour with a fake browser. The fake
 * browser comes from a BrowserFactory that answers on the window thread. It records navigations,
 * scripts, fills and focus calls in a shared BrowserLog, and it turns a script "post:<text>" into
 * a page message. RecordingEvents captures what the engine reports back. OpenWindow pairs the two,
 * and its destructor closes the window and waits for OnClosed. Counts of the process's threads and
 * top-level windows let the tests check that a failed attempt leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/embedded.h"
#include "platform/win32/web_view_engine.h"
#include "platform/win32/webview2_abi.h"
#include "support/temp_dir.h"
#include "web/web_window_fit.h"
#include "windows/win32_test_support.h"

// After <windows.h>, which it needs.
#include <tlhelp32.h>

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WebView;
using platform::WebViewEvents;
using platform::WebViewOptions;
using platform::win32::BrowserCallbacks;
using platform::win32::BrowserFactory;
using platform::win32::BrowserHost;
using testing::TempDir;
using testing::ThreadTimer;

// ---- Helpers

int threadsOfThisProcess() {
    // A thread snapshot covers every process in the system, because the process id argument is
    // ignored for TH32CS_SNAPTHREAD, so the loop below filters by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// EnumWindows visits only top-level windows, so child windows of the web window never enter the
// set.
std::set<HWND> topLevelWindowsOfThisProcess() {
    std::set<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // The set travels through the LPARAM. The lambda captures nothing, so it converts to
            // the plain callback pointer EnumWindows needs, and returning TRUE keeps the
            // enumeration going.
            if (pid == GetCurrentProcessId()) reinterpret_cast<std::set<HWND>*>(param)->insert(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Waits without pumping: the windows under test live on their own threads.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
    // Polls every 5 ms. Past the deadline it checks once more, so a condition that became true
    // during the last sleep still counts as success.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        Sleep(5);
    }
    return true;
}

// The work area of the monitor nearest the window, without the taskbar; tests compare placement
// against it.
Rect workAreaOf(HWND hwnd) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
    return {{info.rcWork.left, info.rcWork.top}, {info.rcWork.right, info.rcWork.bottom}};
}

std::string utf8(const fs::path& path) {
    // In C++20 u8string holds char8_t, so the bytes are copied into a std::string, the type the
    // options take their UTF-8 paths in.
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

RECT windowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

RECT clientRect(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

// ---- A stand-in for the embedded browser: it records what the window asks
// of it, and its "page" posts back whatever a script "post:<text>" says.

struct BrowserLog {
    // Guards calls, callThreads, fills and focuses, which the window thread writes while the test
    // thread reads.
    std::mutex mu;
    std::vector<std::string> calls;  // "navigate:<url>", "script:<text>"
    // Kept index-aligned with calls: entry i is the thread that made call i.
    std::vector<DWORD> callThreads;
    // Every client rectangle passed to fill, in order, so back() is the most recent size.
    std::vector<RECT> fills;
    int focuses = 0;
    // Set by the factory, together with parent, on the thread that creates the browser.
    DWORD createdOn = 0;
    HWND parent = nullptr;
    std::atomic<bool> destroyed{false};

    // Returns a copy, so the caller can inspect it without holding mu while the window thread
    // keeps appending.
    std::vector<std::string> callsSoFar() {
        std::lock_guard lock(mu);
        return calls;
    }
};

class FakeBrowser : public BrowserHost {
public:
    FakeBrowser(std::shared_ptr<BrowserLog> log, std::function<void(std::string)> post, std::function<void()> gone)
        : log_(std::move(log)), post_(std::move(post)), gone_(std::move(gone)) {}
    ~FakeBrowser() override { log_->destroyed = true; }

    void navigate(const std::string& url) override { record("navigate:" + url); }
    void executeScript(const std::string& script) override {
        record("script:" + script);
        // rfind at position 0 is a prefix test. "post:hi" hands "hi" to the message callback, the
        // way a page message would arrive; substr(5) skips the five characters of "post:".
        if (script.rfind("post:", 0) == 0) post_(script.substr(5));
        // This exact script imitates the browser process ending by calling the gone callback,
        // which may be empty.
        if (script == "browser process exits" && gone_) gone_();
    }
    void fill(const RECT& client) override {
        std::lock_guard lock(log_->mu);
        log_->fills.push_back(client);
    }
    void focus() override {
        std::lock_guard lock(log_->mu);
        ++log_->focuses;
    }
    void windowMoved() override {}

private:
    // The call and its thread are appended under one lock, so the two vectors never get out of
    // step.
    void record(std::string call) {
        std::lock_guard lock(log_->mu);
        log_->calls.push_back(std::move(call));
        log_->callThreads.push_back(GetCurrentThreadId());
    }

    std::shared_ptr<BrowserLog> log_;
    std::function<void(std::string)> post_;
    std::function<void()> gone_;
};

// Answers from the window thread's message loop, as the runtime does.
BrowserFactory fakeBrowsers(std::shared_ptr<BrowserLog> log, bool succeed = true) {
    // The factory records the creating thread and the parent window, which is the only window
    // handle the tests get. It does not answer at once: the result arrives later from a
    // ThreadTimer, so the engine must keep running its message loop before it gets a browser.
    return [log, succeed](HWND parent, const WebViewOptions&, BrowserCallbacks callbacks) {
        log->createdOn = GetCurrentThreadId();
        log->parent = parent;
        // The callback must delete its own timer, but the timer does not exist yet when the
        // callback is built, so both share a slot that is filled in on the next line.
        auto timer = std::make_shared<ThreadTimer*>(nullptr);
        *timer = new ThreadTimer(10, [timer, log, succeed, callbacks] {
            delete *timer;  // runs once
            // The browser gets the engine's message and gone callbacks, so its scripts reach the
            // engine along the same route real page events take.
            if (succeed)
                callbacks.created(
                    std::unique_ptr<BrowserHost>(new FakeBrowser(log, callbacks.message, callbacks.gone)));
            else
                callbacks.created(Error{"web view not available"});
        });
    };
}

// Records each page message with its thread, the deepest nesting of OnMessage, the number of close
// requests (answered from allowClose), and the thread that reported closing.
class RecordingEvents : public WebViewEvents {
public:
    void OnMessage(const std::string& message) override {
        // depth_ counts the handlers running right now. A maxDepth above 1 means OnMessage was
        // entered again while an earlier call was still running, for example from a nested message
        // loop inside onMessage.
        int depth = ++depth_;
        {
            std::lock_guard lock(mu);
            maxDepth = std::max(maxDepth, depth);
            messages.push_back(message);
            messageThreads.push_back(GetCurrentThreadId());
            // Any message that arrives after OnClosed sets this flag.
            if (closed) messageAfterClose = true;
        }
        // Runs after the lock is released, so a handler that pumps messages and triggers a nested
        // OnMessage does not deadlock on the non-recursive mutex.
        if (onMessage) onMessage(message);
        --depth_;
    }
    bool OnCloseRequest() override {
        // Each request is counted, and the answer is whatever the test has last put in allowClose.
        ++closeRequests;
        return allowClose;
    }
    void OnClosed() override {
        closedOn = GetCurrentThreadId();
        closed = true;
    }

    std::vector<std::string> messagesSoFar() {
        std::lock_guard lock(mu);
        return messages;
    }

    std::mutex mu;
    std::vector<std::string> messages;
    std::vector<DWORD> messageThreads;
    int maxDepth = 0;
    bool messageAfterClose = false;
    std::function<void(const std::string&)> onMessage;  // runs inside OnMessage
    std::atomic<bool> allowClose{true};
    std::atomic<int> closeRequests{0};
    std::atomic<bool> closed{false};
    std::atomic<DWORD> closedOn{0};

private:
    std::atomic<int> depth_{0};
};

WebViewOptions optionsOf(int width, int height, bool fixed = false, bool noMinMax = false) {
    WebViewOptions o;
    // A title with non-ASCII characters and a dash, so the comparison with the window's
    // wide-character title also checks the UTF-8 conversion.
    o.title = "Результаты — Mivra";
    o.width = width;
    o.height = height;
    o.fixed = fixed;
    o.noMinMax = noMinMax;
    return o;
}

// One open web window with the stand-in browser.
struct OpenWindow {
    std::shared_ptr<BrowserLog> log = std::make_shared<BrowserLog>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::unique_ptr<WebView> view;
    HWND hwnd = nullptr;

    explicit OpenWindow(const WebViewOptions& options) {
        // On failure, EXPECT_TRUE records the error and view stays null, so each test still
        // asserts on w.view before going on.
        auto opened = platform::win32::openWebWindow(options, events, fakeBrowsers(log));
        EXPECT_TRUE(opened) << opened.error().text;
        if (!opened) return;
        view = std::move(opened).value();
        // The window handle is taken from the factory's record of the browser's parent.
        hwnd = log->parent;
    }
    ~OpenWindow() { closeAndWait(); }

    void closeAndWait() {
        // Does nothing if the window never opened, if a test has already dropped events, or if it
        // has already closed. Otherwise it forces allowClose, so a test that left a refusal in
        // place still ends with the window closed.
        if (!view || !events || events->closed) return;
        events->allowClose = true;
        view->Close();
        EXPECT_TRUE(waitFor([&] { return events->closed.load(); }));
    }
};

// ---- Without a runtime

class NoCallEvents : public WebViewEvents {
public:
    void OnMessage(const std::string&) override { ++calls; }
    bool OnCloseRequest() override { return ++calls, true; }
    void OnClosed() override { ++calls; }
    std::atomic<int> calls{0};
};

// Uses the real native backend and expects it to fail with "web view not available". It then
// checks that no event was ever delivered and that the engine kept no reference to the events.
TEST(WebView, WithoutARuntimeFailsAndLeavesNoThreadOrWindow) {
    auto backend = platform::NativeBackend();
    auto create = [&] {
        auto events = std::make_shared<NoCallEvents>();
        std::weak_ptr<NoCallEvents> watch = events;
        WebViewOptions options = optionsOf(500, 620);
        // The data folder is given as it would be in use, so the failure comes from the missing
        // runtime and not from missing options.
        options.dataFolder = backend->Folders().temp / "Mivra" / "WebView2";
        auto view = backend->CreateWebView(options, events);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().text, "web view not available");
        EXPECT_EQ(events->calls, 0);
        events.reset();
        EXPECT_TRUE(watch.expired()) << "the engine kept the events";
    };
    create();  // whatever the system starts lazily on a first call
    // The baseline is taken after one attempt, so one-time startup work does not count as a leak.
    const int threads = threadsOfThisProcess();
    const auto windows = topLevelWindowsOfThisProcess();
    // Three more failed attempts must not change the process's thread count or its set of
    // top-level windows.
    for (int i = 0; i < 3; ++i) create();
    EXPECT_EQ(threadsOfThisProcess(), threads);
    EXPECT_EQ(topLevelWindowsOfThisProcess(), windows);

    // Listing the installed browsers must fail with the same error.
    auto browsers = platform::win32::webView2Browsers();
    ASSERT_FALSE(browsers);
    EXPECT_EQ(browsers.error().text, "web view not available");
}

// ---- The interface declarations, slot by slot

// A stand-in object whose vtable slot N records N when called. Through it, a
// call made by the declared interface shows which slot the method occupies;
// the expected numbers are those of the published WebView2 header, IUnknown's
// three methods included.
int calledSlot = -1;

template <size_t N>
HRESULT STDMETHODCALLTYPE recordSlot() {
    // Each instantiation is a separate function that records its own index.
    calledSlot = static_cast<int>(N);
    return S_OK;
}

template <size_t... N>
std::array<void*, sizeof...(N)> slotTable(std::index_sequence<N...>) {
    // Builds the fake vtable: entry i points to recordSlot<i>.
    return {reinterpret_cast<void*>(&recordSlot<N>)...};
}

template <class I>
int slotOf(const std::function<void(I*)>& call) {
    // Built once per interface type. Its 64 entries cover every slot checked below, and the
    // highest is 45.
    static auto table = slotTable(std::make_index_sequence<64>());
    struct {
        void** vtable;
    } object{table.data()};
    // Reset first, so a method that never reaches the table reports -1.
    calledSlot = -1;
    call(reinterpret_cast<I*>(&object));
    return calledSlot;
}

TEST(WebView2Interfaces, EveryMethodCalledSitsInItsPublishedSlot) {
    namespace wv2 = platform::win32::wv2;
    // Serves the add and remove signatures. The recording functions ignore their arguments, so the
    // null pointers and this token are never used.
    wv2::EventRegistrationToken wvToken{};
    struct Case {
        const char* method;
        int slot;
        int actual;
    };
    const Case cases[] = {
        {"Environment::CreateCoreWebView2Controller", 3,
         slotOf<wv2::ICoreWebView2Environment>([](auto* i) { i->CreateCoreWebView2Controller(nullptr, nullptr); })},
        {"Controller::put_Bounds", 6, slotOf<wv2::ICoreWebView2Controller>([](auto* i) { i->put_Bounds(RECT{}); })},
        {"Controller::MoveFocus", 12,
         slotOf<wv2::ICoreWebView2Controller>([](auto* i) { i->MoveFocus(wv2::kMoveFocusProgrammatic); })},
        {"Controller::NotifyParentWindowPositionChanged", 23,
         slotOf<wv2::ICoreWebView2Controller>([](auto* i) { i->NotifyParentWindowPositionChanged(); })},
        {"Controller::Close", 24, slotOf<wv2::ICoreWebView2Controller>([](auto* i) { i->Close(); })},
        {"Controller::get_CoreWebView2", 25,
         slotOf<wv2::ICoreWebView2Controller>([](auto* i) { i->get_CoreWebView2(nullptr); })},
        {"CoreWebView2::get_Settings", 3, slotOf<wv2::ICoreWebView2>([](auto* i) { i->get_Settings(nullptr); })},
        {"CoreWebView2::Navigate", 5, slotOf<wv2::ICoreWebView2>([](auto* i) { i->Navigate(L""); })},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", 27,
         slotOf<wv2::ICoreWebView2>([](auto* i) { i->AddScriptToExecuteOnDocumentCreated(L"", nullptr); })},
        {"CoreWebView2::ExecuteScript", 29,
         slotOf<wv2::ICoreWebView2>([](auto* i) { i->ExecuteScript(L"", nullptr); })},
        {"CoreWebView2::add_WebMessageReceived", 34,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->add_WebMessageReceived(nullptr, &wvToken); })},
        {"CoreWebView2::remove_WebMessageReceived", 35,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->remove_WebMessageReceived(wvToken); })},
        {"Settings::put_AreDevToolsEnabled", 12,
         slotOf<wv2::ICoreWebView2Settings>([](auto* i) { i->put_AreDevToolsEnabled(FALSE); })},
        {"Settings::put_AreDefaultContextMenusEnabled", 14,
         slotOf<wv2::ICoreWebView2Settings>([](auto* i) { i->put_AreDefaultContextMenusEnabled(FALSE); })},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString", 5,
         slotOf<wv2::ICoreWebView2WebMessageReceivedEventArgs>([](auto* i) { i->TryGetWebMessageAsString(nullptr); })},
        {"WebMessageReceivedEventArgs::get_Source", 3,
         slotOf<wv2::ICoreWebView2WebMessageReceivedEventArgs>([](auto* i) { i->get_Source(nullptr); })},
        {"CoreWebView2::add_NavigationStarting", 7,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->add_NavigationStarting(nullptr, &wvToken); })},
        {"CoreWebView2::remove_NavigationStarting", 8,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->remove_NavigationStarting(wvToken); })},
        {"CoreWebView2::add_FrameNavigationStarting", 17,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->add_FrameNavigationStarting(nullptr, &wvToken); })},
        {"CoreWebView2::remove_FrameNavigationStarting", 18,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->remove_FrameNavigationStarting(wvToken); })},
        {"CoreWebView2::add_NewWindowRequested", 44,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->add_NewWindowRequested(nullptr, &wvToken); })},
        {"CoreWebView2::remove_NewWindowRequested", 45,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->remove_NewWindowRequested(wvToken); })},
        {"NavigationStartingEventArgs::get_Uri", 3,
         slotOf<wv2::ICoreWebView2NavigationStartingEventArgs>([](auto* i) { i->get_Uri(nullptr); })},
        {"NavigationStartingEventArgs::put_Cancel", 8,
         slotOf<wv2::ICoreWebView2NavigationStartingEventArgs>([](auto* i) { i->put_Cancel(TRUE); })},
        {"NewWindowRequestedEventArgs::put_Handled", 6,
         slotOf<wv2::ICoreWebView2NewWindowRequestedEventArgs>([](auto* i) { i->put_Handled(TRUE); })},
        {"CoreWebView2::add_ProcessFailed", 25,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->add_ProcessFailed(nullptr, &wvToken); })},
        {"CoreWebView2::remove_ProcessFailed", 26,
         slotOf<wv2::ICoreWebView2>([&](auto* i) { i->remove_ProcessFailed(wvToken); })},
        {"CoreWebView2::Reload", 31, slotOf<wv2::ICoreWebView2>([](auto* i) { i->Reload(); })},
        {"ProcessFailedEventArgs::get_ProcessFailedKind", 3,
         slotOf<wv2::ICoreWebView2ProcessFailedEventArgs>([](auto* i) { i->get_ProcessFailedKind(nullptr); })},
    };
    // A mismatch names the method, so a wrong declaration is easy to find.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.slot) << c.method;
}

// The published COREWEBVIEW2_PROCESS_FAILED_KIND values and what a window
// does about each.
TEST(WebView2Interfaces, AFailedProcessReloadsThePageOrClosesTheWindow) {
    using platform::win32::processFailureResponse;
    using Response = platform::win32::ProcessFailureResponse;
    struct Case {
        const char* kind;
        int value;
        Response response;
    };
    // Kinds 0 to 6 follow the published enumeration. 42 stands for a kind this code does not know,
    // which must be ignored.
    const Case cases[] = {
        {"browser process exited", 0, Response::CloseWindow}, {"render process exited", 1, Response::Reload},
        {"render process unresponsive", 2, Response::Reload}, {"frame render process exited", 3, Response::Reload},
        {"utility process exited", 4, Response::Ignore},      {"sandbox helper process exited", 5, Response::Ignore},
        {"GPU process exited", 6, Response::Ignore},          {"a kind of a later runtime", 42, Response::Ignore},
    };
    for (const Case& c : cases) EXPECT_EQ(processFailureResponse(c.value), c.response) << c.kind;
    // The named constants the engine uses must have the published values.
    EXPECT_EQ(platform::win32::wv2::kBrowserProcessExited, 0);
    EXPECT_EQ(platform::win32::wv2::kFrameRenderProcessExited, 3);
}

// ---- The window, with the stand-in browser

// The runtime updated itself and its browser process ended: the window
// closes without asking its page (there is none any more), so the next
// opening starts a fresh browser.
TEST(WebWindow, ClosesWhenTheBrowserProcessEnds) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    w.events->allowClose = false;  // a guarded window's page would be asked
    // This script makes the fake browser call the gone callback.
    w.view->Eval("browser process exits");
    EXPECT_TRUE(waitFor([&] { return w.events->closed.load(); }));
    // No close request was made, even though allowClose was false, because the window closes
    // without asking the page.
    EXPECT_EQ(w.events->closeRequests, 0);
    // The browser object was destroyed along with the window.
    EXPECT_TRUE(w.log->destroyed);
    EXPECT_FALSE(IsWindow(w.hwnd));
}

// Showing the new window sends messages to the creator's windows (their
// activation); a creator that did not dispatch them while it waits would
// hold the window, and with it itself, until the deadline.
TEST(WebWindow, TheCreatorKeepsHandlingItsWindowsMessagesWhileItWaits) {
    // This STATIC window belongs to the test thread, which is the creator waiting inside
    // openWebWindow.
    HWND creatorWindow =
        CreateWindowExW(0, L"STATIC", L"tray owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(creatorWindow);
    auto log = std::make_shared<BrowserLog>();
    auto events = std::make_shared<RecordingEvents>();
    std::atomic<LRESULT> answered{0};
    BrowserFactory browsers = [&, log](HWND parent, const WebViewOptions& options, BrowserCallbacks callbacks) {
        // As activation does: a message sent to a window of the creator's thread.
        answered = SendMessageW(creatorWindow, WM_GETTEXTLENGTH, 0, 0);
        fakeBrowsers(log)(parent, options, std::move(callbacks));
    };
    // A generous deadline: a creator that did not dispatch messages would only get free when this
    // deadline expired, and opening would fail.
    auto opened = platform::win32::openWebWindow(optionsOf(200, 150), events, browsers, 30s);
    ASSERT_TRUE(opened) << opened.error().text << ": held until the deadline";
    // WM_GETTEXTLENGTH returns 10, the length of "tray owner". A 0 would mean the STATIC window
    // never answered.
    EXPECT_EQ(answered.load(), static_cast<LRESULT>(wcslen(L"tray owner")));
    auto view = std::move(opened).value();
    view->Close();
    EXPECT_TRUE(waitFor([&] { return events->closed.load(); }));
    DestroyWindow(creatorWindow);
}

TEST(WebWindow, OpensVisibleCentredAndFilledOnAThreadOfItsOwn) {
    OpenWindow w(optionsOf(300, 200));
    ASSERT_TRUE(w.view);
    HWND hwnd = w.hwnd;
    ASSERT_TRUE(IsWindow(hwnd));

    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    // The class name is checked with a wide-character call, so the engine must have registered it
    // under this name.
    EXPECT_STREQ(name, L"MivraWebWnd");
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"Результаты — Mivra");
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetParent(hwnd), nullptr);

    // The window lives on a thread other than the test's, and the browser was created on that same
    // thread.
    const DWORD windowThread = GetWindowThreadProcessId(hwnd, nullptr);
    EXPECT_NE(windowThread, GetCurrentThreadId());
    EXPECT_EQ(w.log->createdOn, windowThread);

    const int dpi = static_cast<int>(GetDpiForWindow(hwnd));
    RECT client = clientRect(hwnd);
    // The client area is the logical size scaled to the window's DPI.
    EXPECT_EQ(client.right, scaleDPI(300, dpi));
    EXPECT_EQ(client.bottom, scaleDPI(200, dpi));

    Rect area = workAreaOf(hwnd);
    RECT outer = windowRect(hwnd);
    // Centred horizontally: the left offset is half the spare width. For example, a 1920-wide area
    // and a 316-wide window give (1920 - 316) / 2 = 802.
    EXPECT_EQ(outer.left - area.min.x, (area.width() - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top - area.min.y, (area.height() - (outer.bottom - outer.top)) / 2);

    // Held until the end of the test, while the remaining fields are read.
    std::lock_guard lock(w.log->mu);
    ASSERT_FALSE(w.log->fills.empty());
    // The last fill covers the whole client area.
    EXPECT_TRUE(EqualRect(&w.log->fills.back(), &client));
    EXPECT_GE(w.log->focuses, 1);
    EXPECT_TRUE(w.log->calls.empty()) << "nothing is navigated until asked";
}

TEST(WebWindow, ABrowserFollowsTheWindowsSize) {
    OpenWindow w(optionsOf(300, 200));
    ASSERT_TRUE(w.view);
    // Sets the outer size. The browser must then be filled to the client area that this size
    // produces.
    SetWindowPos(w.hwnd, nullptr, 0, 0, 420, 330, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client = clientRect(w.hwnd);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(w.log->mu);
        // fills is never empty here, because opening the window already produced one.
        return EqualRect(&w.log->fills.back(), &client);
    }));
}

TEST(WebWindow, AWindowLargerThanTheWorkAreaFillsItFromItsCorner) {
    // A logical size larger than any work area. The window must be clamped exactly to the work
    // area of its monitor.
    OpenWindow w(optionsOf(10000, 8000));
    ASSERT_TRUE(w.view);
    Rect area = workAreaOf(w.hwnd);
    RECT outer = windowRect(w.hwnd);
    EXPECT_EQ(outer.left, area.min.x);
    EXPECT_EQ(outer.top, area.min.y);
    EXPECT_EQ(outer.right, area.max.x);
    EXPECT_EQ(outer.bottom, area.max.y);
}

TEST(WebWindow, StylesFollowTheOptions) {
    struct Case {
        bool fixed, noMinMax;
        bool sizingBorder, maximizeBox, minimizeBox;
    };
    // fixed removes the sizing border and the maximize box. noMinMax removes both boxes. Every
    // case keeps the caption and the system menu.
    const Case cases[] = {
        {false, false, true, true, true},
        {true, false, false, false, true},
        {false, true, true, false, false},
        {true, true, false, false, false},
    };
    for (const Case& c : cases) {
        OpenWindow w(optionsOf(200, 150, c.fixed, c.noMinMax));
        ASSERT_TRUE(w.view);
        auto style = static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_STYLE));
        SCOPED_TRACE(::testing::Message() << "fixed " << c.fixed << ", noMinMax " << c.noMinMax);
        EXPECT_EQ((style & WS_THICKFRAME) != 0, c.sizingBorder);
        EXPECT_EQ((style & WS_MAXIMIZEBOX) != 0, c.maximizeBox);
        EXPECT_EQ((style & WS_MINIMIZEBOX) != 0, c.minimizeBox);
        EXPECT_TRUE(style & WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
    }
}

TEST(WebWindow, IconComesFromTheFileWhenItCanBeRead) {
    TempDir dir;
    auto ico = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(ico);
    // The folder name is non-ASCII, so loading the icon checks the UTF-8 to wide-path conversion.
    const fs::path path = dir.path() / L"Значки" / "app.ico";
    testing::writeFile(path, std::string(ico->begin(), ico->end()));

    struct Case {
        const char* name;
        std::string iconPath;
        bool hasIcon;
    };
    const Case cases[] = {
        {"readable file", utf8(path), true},
        {"missing file", utf8(dir.path() / "missing.ico"), false},
        {"no file", "", false},
    };
    for (const Case& c : cases) {
        WebViewOptions options = optionsOf(200, 150);
        options.iconPath = c.iconPath;
        OpenWindow w(options);
        ASSERT_TRUE(w.view);
        bool small = SendMessageW(w.hwnd, WM_GETICON, ICON_SMALL, 0) != 0;
        bool big = SendMessageW(w.hwnd, WM_GETICON, ICON_BIG, 0) != 0;
        EXPECT_EQ(small, c.hasIcon) << c.name;
        EXPECT_EQ(big, c.hasIcon) << c.name;
    }
}

TEST(WebWindow, OperationsRunInCallOrderOnTheWindowThread) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    const DWORD windowThread = GetWindowThreadProcessId(w.hwnd, nullptr);

    constexpr int kThreads = 3;
    constexpr int kPerThread = 200;
    // Queued before any caller thread starts, so it must be the first recorded call.
    w.view->Navigate("http://127.0.0.1:1234/results.html");
    std::vector<std::thread> callers;
    // Three threads queue 200 scripts each at the same time. Calls from different threads may
    // interleave, but each thread's calls must keep their order.
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) w.view->Eval(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& c : callers) c.join();
    w.view->Eval("last");

    // 1 navigation + 3 × 200 scripts + "last" = 602 calls.
    ASSERT_TRUE(waitFor([&] { return w.log->callsSoFar().size() == 2 + kThreads * kPerThread; }));
    std::lock_guard lock(w.log->mu);
    EXPECT_EQ(w.log->calls.front(), "navigate:http://127.0.0.1:1234/results.html");
    EXPECT_EQ(w.log->calls.back(), "script:last");
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i + 1 < w.log->calls.size(); ++i) {
        const std::string& call = w.log->calls[i];
        // Character 7 is the thread digit right after "script:", which is seven characters long.
        // This works while kThreads stays at 10 or below.
        int t = call[7] - '0';
        // next[t] is the index expected next from thread t, so a skipped or swapped call fails
        // here.
        ASSERT_EQ(call, "script:" + std::to_string(t) + ":" + std::to_string(next[t])) << "out of order";
        ++next[t];
    }
    // Every call, whichever thread asked for it, ran on the window thread.
    for (DWORD thread : w.log->callThreads) EXPECT_EQ(thread, windowThread);
}

TEST(WebWindow, PageMessagesArriveOneAtATimeInOrderOnTheWindowThread) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    const DWORD windowThread = GetWindowThreadProcessId(w.hwnd, nullptr);
    // The first message's handler runs a nested loop, as a file dialog
    // would, while the page posts the others and a reply goes out.
    w.events->onMessage = [&](const std::string& message) {
        if (message != "1") return;
        w.view->Eval("reply to 1");
        // Five calls are the four posts plus the reply, so all the page's messages have been
        // produced by then.
        testing::pumpUntil([&] { return w.log->callsSoFar().size() >= 5; }, 3000ms);
        // Keeps pumping a little longer, to give a wrongly delivered nested message time to show
        // up.
        testing::pumpUntil([] { return false; }, 100ms);
    };
    // Each "post:N" script makes the fake browser send N back as a page message.
    for (const char* m : {"post:1", "post:2", "post:3", "post:4"}) w.view->Eval(m);

    ASSERT_TRUE(waitFor([&] { return w.events->messagesSoFar().size() == 4; }));
    std::lock_guard lock(w.events->mu);
    EXPECT_EQ(w.events->messages, (std::vector<std::string>{"1", "2", "3", "4"}));
    // A depth of 1 shows that messages 2 to 4 waited until the first handler returned.
    EXPECT_EQ(w.events->maxDepth, 1) << "a handler was re-entered";
    for (DWORD thread : w.events->messageThreads) EXPECT_EQ(thread, windowThread);
    // The reply went out while the first handler still ran.
    auto calls = w.log->callsSoFar();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "script:reply to 1"), calls.end());
}

TEST(WebWindow, ARefusedCloseKeepsTheWindowAndAClosedOneIgnoresEverything) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    HWND hwnd = w.hwnd;
    const DWORD windowThread = GetWindowThreadProcessId(hwnd, nullptr);
    // A handle to the window thread, used to wait for that thread to end.
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, windowThread);
    ASSERT_NE(thread, nullptr);
    std::weak_ptr<RecordingEvents> watch = w.events;

    // The user asks (close button, Alt+F4), the handler says no.
    w.events->allowClose = false;
    // Posted the way the close button or Alt+F4 would send it.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitFor([&] { return w.events->closeRequests == 1; }));
    // After a refused close, the window still carries page messages.
    w.view->Eval("post:still open");
    ASSERT_TRUE(waitFor([&] { return w.events->messagesSoFar().size() == 1; }));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(w.events->closed);

    // Close asks the same question; now the answer is yes.
    w.events->allowClose = true;
    w.view->Close();
    ASSERT_TRUE(waitFor([&] { return w.events->closed.load(); }));
    // Close asked the handler too, so this is the second request.
    EXPECT_EQ(w.events->closeRequests, 2);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(w.events->closedOn, windowThread);
    EXPECT_TRUE(w.log->destroyed);

    // The thread ends and lets go of the events.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    // The test keeps its own reference and drops OpenWindow's, so the destructor's closeAndWait
    // has nothing to do.
    auto events = w.events;
    w.events.reset();
    auto before = w.log->callsSoFar();
    // Every operation on a closed view must be ignored: no browser call, no close request, no page
    // message.
    w.view->Navigate("http://127.0.0.1/late");
    w.view->Eval("post:late");
    w.view->Focus();
    w.view->Close();
    // Gives any work that was wrongly queued time to run before the checks below.
    Sleep(100);
    EXPECT_EQ(w.log->callsSoFar(), before);
    EXPECT_EQ(events->closeRequests, 2);
    EXPECT_FALSE(events->messageAfterClose);
    events.reset();
    // Once the test's last reference is gone the events object must be freed, so the engine held
    // no reference to it.
    EXPECT_TRUE(watch.expired()) << "the engine kept the events after OnClosed";
}

TEST(WebWindow, FocusRestoresAMinimisedWindowButKeepsAMaximisedOne) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    ShowWindow(w.hwnd, SW_MINIMIZE);
    ASSERT_TRUE(waitFor([&] { return IsIconic(w.hwnd) != 0; }));
    // Focus brings a minimised window back to normal, not maximised.
    w.view->Focus();
    EXPECT_TRUE(waitFor([&] { return !IsIconic(w.hwnd); }));
    EXPECT_FALSE(IsZoomed(w.hwnd));

    ShowWindow(w.hwnd, SW_MAXIMIZE);
    ASSERT_TRUE(waitFor([&] { return IsZoomed(w.hwnd) != 0; }));
    w.view->Focus();
    // Operations run in call order, so once this script is recorded the Focus before it has run,
    // and the maximised state can be checked.
    w.view->Eval("after focus");
    ASSERT_TRUE(waitFor([&] { return !w.log->callsSoFar().empty(); }));
    EXPECT_TRUE(IsZoomed(w.hwnd));
}

// Dragged onto a monitor of another scale, the window takes the place
// Windows suggests, which keeps it under the pointer.
TEST(WebWindow, ADpiChangeTakesThePlaceWindowsSuggests) {
    OpenWindow w(optionsOf(200, 150));
    ASSERT_TRUE(w.view);
    RECT before = windowRect(w.hwnd);
    // Both the offsets and the size differ from the window's current rectangle, so a match can
    // only come from using the suggestion.
    RECT suggested{before.left + 37, before.top + 23, before.left + 37 + 345, before.top + 23 + 278};
    // SendMessageW returns after the window has handled the message, so the rectangle can be
    // checked right away.
    SendMessageW(w.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT after = windowRect(w.hwnd);
    EXPECT_EQ(after.left, suggested.left);
    EXPECT_EQ(after.top, suggested.top);
    EXPECT_EQ(after.right, suggested.right);
    EXPECT_EQ(after.bottom, suggested.bottom);
}

// The title bar's and the taskbar's icons are drawn for the window's
// monitor, and again at the new scale when it moves to another one.
TEST(WebWindow, IconsFollowTheScaleOfTheWindowsMonitor) {
    TempDir dir;
    auto ico = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(ico);
    const fs::path path = dir.path() / "app.ico";
    testing::writeFile(path, std::string(ico->begin(), ico->end()));
    WebViewOptions options = optionsOf(200, 150);
    options.iconPath = utf8(path);
    OpenWindow w(options);
    ASSERT_TRUE(w.view);
    auto iconSize = [&](WPARAM which) {
        return testing::iconWidth(reinterpret_cast<HICON>(SendMessageW(w.hwnd, WM_GETICON, which, 0)));
    };
    using platform::win32::iconMetricForDpi;
    // Icon sizes are derived from the window's current DPI.
    const int dpi = platform::win32::windowDpi(w.hwnd);
    EXPECT_EQ(iconSize(ICON_SMALL), iconMetricForDpi(SM_CXSMICON, dpi));
    EXPECT_EQ(iconSize(ICON_BIG), iconMetricForDpi(SM_CXICON, dpi));
    RECT now = windowRect(w.hwnd);
    // The rectangle stays the same while the DPI changes, and each time both icons must be rebuilt
    // at the new size. The loop ends back at 96.
    for (int next : {144, 240, 96}) {
        SCOPED_TRACE(next);
        SendMessageW(w.hwnd, WM_DPICHANGED, MAKEWPARAM(next, next), reinterpret_cast<LPARAM>(&now));
        EXPECT_EQ(iconSize(ICON_SMALL), iconMetricForDpi(SM_CXSMICON, next));
        EXPECT_EQ(iconSize(ICON_BIG), iconMetricForDpi(SM_CXICON, next));
    }
    // At 144 DPI, the default small icon of 16 scales to 16 × 144 / 96 = 24. At 240 DPI, the big
    // icon of 32 becomes 32 × 240 / 96 = 80.
    EXPECT_EQ(iconMetricForDpi(SM_CXSMICON, 144), 24) << "150 %";
    EXPECT_EQ(iconMetricForDpi(SM_CXICON, 240), 80) << "250 %";
}

TEST(WebWindow, ABrowserThatCannotBeCreatedLeavesNothingBehind) {
    auto attempt = [] {
        auto log = std::make_shared<BrowserLog>();
        auto events = std::make_shared<RecordingEvents>();
        // The factory reports failure, so openWebWindow must return its error.
        auto opened = platform::win32::openWebWindow(optionsOf(200, 150), events, fakeBrowsers(log, false));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text, "web view not available");
        // The parent window the factory received has been destroyed.
        EXPECT_FALSE(IsWindow(log->parent));
        EXPECT_FALSE(events->closed) << "a window that never opened does not report closing";
        // Only this test still holds the events.
        EXPECT_EQ(events.use_count(), 1) << "the engine kept the events";
    };
    // The baseline is taken after one attempt, as in the test without a runtime, so one-time
    // startup work is not counted as a leak.
    attempt();
    const int threads = threadsOfThisProcess();
    const auto windows = topLevelWindowsOfThisProcess();
    attempt();
    attempt();
    EXPECT_EQ(threadsOfThisProcess(), threads);
    EXPECT_EQ(topLevelWindowsOfThisProcess(), windows);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
