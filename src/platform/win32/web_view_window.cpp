// A web window: a top-level window with an embedded browser, on a thread of
// its own that runs the window's message loop for the window's whole life.
// Work for the window (navigation, script, focus, closing) arrives from any
// thread through a queue that the loop drains in order; what the page posts
// is queued as well and handed to WebViewEvents one message at a time, so a
// binding that runs a nested loop (a file dialog) is never re-entered and
// holds up only its own window. Replies queued meanwhile still reach the page,
// since the nested loop drains the work queue.
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win32/web_view_engine.h"
#include "web/web_window_fit.h"

// After <windows.h>, which it needs.
#include <objbase.h>

namespace mivra::platform::win32 {

namespace {

constexpr UINT kRunTasksMessage = WM_APP;         // work is queued for the window
constexpr UINT kDeliverMessage = WM_APP + 1;      // the page posted a message
constexpr UINT kBrowserGoneMessage = WM_APP + 2;  // the browser's process has ended

// How long the creator keeps waiting once the window's thread has claimed
// the opening, past the creation deadline: a few window calls, which may
// send messages to the creator's windows (activation) and so need it to
// pump.
constexpr std::chrono::milliseconds kOpeningGrace{10000};

// ---- Size and place

template <class Fn>
Fn user32Function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// Appeared in Windows 10 1607; older systems get the system-wide DPI.
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// The outer size of a window whose client area is width × height
// device-independent pixels at `dpi`.
SIZE framedSize(int width, int height, DWORD style, DWORD exStyle, int dpi) {
    static const auto adjustForDpi = user32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    const RECT client{0, 0, scaleDPI(width, dpi), scaleDPI(height, dpi)};
    RECT r = client;
    if (!adjustForDpi || !adjustForDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
        r = client;
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
    return {r.right - r.left, r.bottom - r.top};
}

Rect workAreaOf(HWND hwnd) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoW(monitor, &info)) {
        const RECT& w = info.rcWork;
        return {{w.left, w.top}, {w.right, w.bottom}};
    }
    return rectXYWH(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

// Sizes the window for `dpi` (its own when below 1) and fits it into its
// monitor's work area: centred, or keeping its top-left corner where it fits.
void placeWindow(HWND hwnd, const WebViewOptions& options, int dpi, bool center) {
    if (dpi < 1) dpi = windowDpi(hwnd);
    auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    SIZE outer = framedSize(options.width, options.height, style, exStyle, dpi);
    std::optional<Point> current;
    RECT now;
    if (!center && GetWindowRect(hwnd, &now)) current = Point{now.left, now.top};
    Rect placed = placeInWorkArea(outer.cx, outer.cy, workAreaOf(hwnd), current);
    SetWindowPos(hwnd, nullptr, placed.min.x, placed.min.y, placed.width(), placed.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

DWORD windowStyle(const WebViewOptions& options) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (options.fixed) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (options.noMinMax) style &= ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    return style;
}

// The icon file at the size of an icon metric at `dpi`; null without one.
HICON loadIcon(const std::string& path, int metric, int dpi) {
    if (path.empty()) return nullptr;
    auto icon = loadIconFile(toUtf16(path), iconMetricForDpi(metric, dpi));
    return icon ? CopyIcon(icon->handle()) : nullptr;
}

// ---- The window

LRESULT CALLBACK webWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class WebWindowState {
public:
    WebWindowState(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events)
        : options_(options), events_(std::move(events)) {}

    // Any thread: queues work behind the window's earlier work; dropped
    // before the window opened and after it is gone.
    void dispatch(std::function<void(WebWindowState&)> task) {
        HWND target;
        {
            std::lock_guard lock(mu_);
            if (!open_) return;
            tasks_.push_back(std::move(task));
            if (scheduled_) return;
            scheduled_ = true;
            target = open_;
        }
        PostMessageW(target, kRunTasksMessage, 0, 0);
    }

    // The window's thread from here on.

    // The window, hidden; false when it cannot be made.
    bool createWindow() {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = webWindowProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
            wc.lpszClassName = kWebWindowClass;
            RegisterClassExW(&wc);
        });
        // At the primary monitor's corner, so that it starts on that monitor.
        hwnd_ = CreateWindowExW(0, kWebWindowClass, toUtf16(options_.title).c_str(), windowStyle(options_), 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!hwnd_) return false;
        setIcons(windowDpi(hwnd_));
        placeWindow(hwnd_, options_, 0, true);
        return true;
    }

    HWND handle() const { return hwnd_; }
    const WebViewOptions& options() const { return options_; }

    // The browser is there: show the window and take work.
    void open(std::unique_ptr<BrowserHost> browser) {
        browser_ = std::move(browser);
        fillClientArea();
        {
            std::lock_guard lock(mu_);
            open_ = hwnd_;
        }
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd_);
        browser_->focus();
    }

    // Creation failed: nothing of the window may stay.
    void abandon() {
        if (hwnd_) DestroyWindow(hwnd_);
        releaseIcons();
    }

    void runLoop() {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        releaseIcons();
        events_->OnClosed();
        events_.reset();
    }

    BrowserHost* browser() const { return browser_.get(); }

    // The browser is dead: the window closes without asking the page.
    // Posted, since this comes from inside the browser's own event.
    void browserGone() { PostMessageW(hwnd_, kBrowserGoneMessage, 0, 0); }

    void received(std::string message) {
        if (!browser_) return;
        inbox_.push_back(std::move(message));
        PostMessageW(hwnd_, kDeliverMessage, 0, 0);
    }

    LRESULT windowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case kRunTasksMessage:
                runTasks();
                return 0;
            case kDeliverMessage:
                deliver();
                return 0;
            case kBrowserGoneMessage:
                if (browser_) DestroyWindow(hwnd_);
                return 0;
            case WM_SIZE:
                fillClientArea();
                break;
            case WM_MOVE:
                if (browser_) browser_->windowMoved();
                break;
            case WM_ACTIVATE:
                if (LOWORD(wParam) != WA_INACTIVE && browser_) browser_->focus();
                break;
            case WM_DPICHANGED:
                // The title bar's and the taskbar's icons at the new scale.
                setIcons(LOWORD(wParam));
                if (!browser_) break;
                // Windows suggests the window's place at the new scale: for a
                // window dragged onto a monitor of another scale, the one that
                // keeps it under the pointer, at the same size to the eye.
                // Placing it otherwise could move it back across the monitor
                // boundary and start the change over again.
                if (const auto* suggested = reinterpret_cast<const RECT*>(lParam)) {
                    SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
                } else {
                    placeWindow(hwnd_, options_, LOWORD(wParam), false);
                }
                return 0;
            case WM_CLOSE:
                // Before it opened, the window is not the user's to close.
                if (!browser_) return 0;
                if (events_->OnCloseRequest())
                    DestroyWindow(hwnd_);
                else
                    MessageBeep(MB_ICONWARNING);
                return 0;
            case WM_DESTROY:
                destroyed();
                return 0;
        }
        return DefWindowProcW(hwnd_, message, wParam, lParam);
    }

    void setHandle(HWND hwnd) { hwnd_ = hwnd; }

private:
    void fillClientArea() {
        RECT client;
        if (browser_ && GetClientRect(hwnd_, &client)) browser_->fill(client);
    }

    // One task at a time, in order. A task that gets here again through a
    // nested loop leaves the rest to the outer call.
    void runTasks() {
        if (runningTasks_) return;
        runningTasks_ = true;
        for (;;) {
            std::function<void(WebWindowState&)> task;
            {
                std::lock_guard lock(mu_);
                if (tasks_.empty()) {
                    scheduled_ = false;
                    break;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task(*this);
        }
        runningTasks_ = false;
    }

    void deliver() {
        if (delivering_) return;
        delivering_ = true;
        while (browser_ && !inbox_.empty()) {
            std::string message = std::move(inbox_.front());
            inbox_.pop_front();
            events_->OnMessage(message);
        }
        delivering_ = false;
    }

    void destroyed() {
        {
            std::lock_guard lock(mu_);
            open_ = nullptr;
            tasks_.clear();
        }
        // Messages not yet delivered die with the page that sent them.
        inbox_.clear();
        browser_.reset();
        PostQuitMessage(0);
    }

    // The window's icons drawn for `dpi` from the icon file's pictures; the
    // ones they replace go once the window no longer uses them.
    void setIcons(int dpi) {
        HICON smallIcon = loadIcon(options_.iconPath, SM_CXSMICON, dpi);
        HICON bigIcon = loadIcon(options_.iconPath, SM_CXICON, dpi);
        if (smallIcon) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
        if (bigIcon) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
        if (smallIcon && smallIcon_) DestroyIcon(smallIcon_);
        if (bigIcon && bigIcon_) DestroyIcon(bigIcon_);
        if (smallIcon) smallIcon_ = smallIcon;
        if (bigIcon) bigIcon_ = bigIcon;
    }

    void releaseIcons() {
        if (smallIcon_) DestroyIcon(smallIcon_);
        if (bigIcon_) DestroyIcon(bigIcon_);
        smallIcon_ = bigIcon_ = nullptr;
    }

    const WebViewOptions options_;
    std::shared_ptr<WebViewEvents> events_;

    std::mutex mu_;  // guards open_, tasks_ and scheduled_
    HWND open_ = nullptr;
    std::deque<std::function<void(WebWindowState&)>> tasks_;
    bool scheduled_ = false;

    // The window's thread only.
    HWND hwnd_ = nullptr;
    HICON smallIcon_ = nullptr;
    HICON bigIcon_ = nullptr;
    std::unique_ptr<BrowserHost> browser_;
    std::deque<std::string> inbox_;
    bool delivering_ = false;
    bool runningTasks_ = false;
};

LRESULT CALLBACK webWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* state = static_cast<WebWindowState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        state->setHandle(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    }
    auto* state = reinterpret_cast<WebWindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
    return state->windowMessage(message, wParam, lParam);
}

// How the browser's creation ended; shared with the callback, which may
// outlive the wait for it.
struct WindowCreation {
    bool finished = false;
    std::unique_ptr<BrowserHost> browser;
};

// The start-up handshake between the creator, which waits until a deadline,
// and the window's thread. Once the creator has given up, a browser that
// comes later is thrown away; once the window's thread has claimed the
// opening, the creator waits a little longer for it to finish (a few window
// calls).
//
// The creator is the UI thread, which owns the tray and the hidden window:
// it keeps dispatching its messages while it waits. Showing and activating
// the new window sends messages to the other windows of the process, and a
// thread that does not pump would hold the window's thread, and with it
// itself, until the deadline; the tray stays usable meanwhile too, as in a
// message box.
class StartUp {
public:
    StartUp() : settled_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StartUp() {
        if (settled_) CloseHandle(settled_);
    }
    StartUp(const StartUp&) = delete;
    StartUp& operator=(const StartUp&) = delete;

    // The window's thread: false when the creator no longer waits.
    bool claim() {
        std::lock_guard lock(mu_);
        if (state_ == State::GivenUp) return false;
        state_ = State::Opening;
        return true;
    }
    // False when the creator gave up meanwhile: the window must go.
    bool opened() { return settle(State::Opened); }
    void failed() { settle(State::Failed); }

    // The creator: whether the window opened.
    bool wait(std::chrono::steady_clock::time_point deadline) {
        bool quit = false;
        int quitCode = 0;
        bool result = false;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point limit;
            {
                std::lock_guard lock(mu_);
                if (state_ == State::Opened || state_ == State::Failed) {
                    result = state_ == State::Opened;
                    break;
                }
                limit = state_ == State::Opening ? deadline + kOpeningGrace : deadline;
                if (now >= limit) {
                    state_ = State::GivenUp;
                    break;
                }
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now);
            MsgWaitForMultipleObjectsEx(1, &settled_, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    // For the loop outside, once this wait is over.
                    quit = true;
                    quitCode = static_cast<int>(msg.wParam);
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (quit) PostQuitMessage(quitCode);
        return result;
    }
    // After a failed wait: the window's thread has reported and is ending.
    bool reported() {
        std::lock_guard lock(mu_);
        return state_ == State::Failed;
    }

private:
    enum class State { Waiting, Opening, Opened, Failed, GivenUp };

    bool settle(State state) {
        std::lock_guard lock(mu_);
        if (state_ == State::GivenUp) return false;
        state_ = state;
        SetEvent(settled_);
        return true;
    }

    std::mutex mu_;
    State state_ = State::Waiting;
    HANDLE settled_;
};

// Dispatches the thread's messages until the creation has finished; false
// when the deadline passed first or the loop was told to quit.
bool pumpUntilFinished(const WindowCreation& creation, std::chrono::steady_clock::time_point deadline) {
    while (!creation.finished) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (!creation.finished && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return false;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// The browser for the window, or null. A failed creation is tried once more:
// the first can fail while the runtime updates itself, and the factory then
// finds the new version.
std::unique_ptr<BrowserHost> createBrowser(WebWindowState& state, const BrowserFactory& browsers,
                                           std::chrono::steady_clock::time_point deadline) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto creation = std::make_shared<WindowCreation>();
        WebWindowState* s = &state;  // the browser, and with it this callback, dies with the state
        BrowserCallbacks callbacks{
            [s](std::string message) { s->received(std::move(message)); },
            [creation](Result<std::unique_ptr<BrowserHost>> outcome) {
                creation->finished = true;
                if (outcome) creation->browser = std::move(outcome).value();
            },
            [s] { s->browserGone(); },
        };
        browsers(state.handle(), state.options(), std::move(callbacks));
        if (!pumpUntilFinished(*creation, deadline)) return nullptr;
        if (creation->browser) return std::move(creation->browser);
    }
    return nullptr;
}

// The window's thread: creates the window and its browser, reports whether
// both exist, then runs the loop until the window is destroyed.
void runWindow(const std::shared_ptr<WebWindowState>& state, const BrowserFactory& browsers, StartUp& startUp,
               std::chrono::steady_clock::time_point deadline) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::unique_ptr<BrowserHost> browser;
    if (SUCCEEDED(com) && state->createWindow()) browser = createBrowser(*state, browsers, deadline);
    if (!browser || !startUp.claim()) {
        browser.reset();
        state->abandon();
        if (SUCCEEDED(com)) CoUninitialize();
        startUp.failed();
        return;
    }
    state->open(std::move(browser));
    if (!startUp.opened()) {
        // The creator stopped waiting while the window was being shown.
        state->abandon();
        CoUninitialize();
        return;
    }
    state->runLoop();
    CoUninitialize();
}

class Win32WebView final : public WebView {
public:
    explicit Win32WebView(std::shared_ptr<WebWindowState> state) : state_(std::move(state)) {}

    void Navigate(const std::string& url) override {
        state_->dispatch([url](WebWindowState& s) {
            if (auto* browser = s.browser()) browser->navigate(url);
        });
    }

    void Eval(const std::string& script) override {
        state_->dispatch([script](WebWindowState& s) {
            if (auto* browser = s.browser()) browser->executeScript(script);
        });
    }

    void Focus() override {
        state_->dispatch([](WebWindowState& s) {
            // Only a minimised window is restored: a maximised one stays so.
            if (IsIconic(s.handle())) ShowWindow(s.handle(), SW_RESTORE);
            SetForegroundWindow(s.handle());
        });
    }

    void Close() override {
        state_->dispatch([](WebWindowState& s) { SendMessageW(s.handle(), WM_CLOSE, 0, 0); });
    }

private:
    std::shared_ptr<WebWindowState> state_;
};

}  // namespace

Result<std::unique_ptr<WebView>> openWebWindow(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events,
                                               BrowserFactory browsers, std::chrono::milliseconds creationTimeout) {
    auto state = std::make_shared<WebWindowState>(options, std::move(events));
    auto startUp = std::make_shared<StartUp>();
    const auto deadline = std::chrono::steady_clock::now() + creationTimeout;
    std::thread thread(
        [state, browsers = std::move(browsers), startUp, deadline] { runWindow(state, browsers, *startUp, deadline); });
    if (!startUp->wait(deadline)) {
        // A thread that has not reported may be stuck in the runtime: it
        // cleans up and ends on its own once it gets out.
        if (startUp->reported())
            thread.join();
        else
            thread.detach();
        return Error{"web view not available"};
    }
    thread.detach();
    return std::unique_ptr<WebView>(new Win32WebView(std::move(state)));
}

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events) {
    auto browsers = webView2Browsers();
    if (!browsers) return browsers.error();
    return openWebWindow(options, std::move(events), std::move(browsers).value());
}

}  // namespace mivra::platform::win32
