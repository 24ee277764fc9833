// A WebView2 browser embedded in a web window: the COM glue between the
// runtime and BrowserHost. Everything here runs on the window's thread, which
// is a single-threaded apartment; the runtime calls the handlers from that
// thread's message loop.
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32/web_view_engine.h"
#include "platform/win32/webview2_abi.h"
#include "web/page_origin.h"

namespace mivra::platform::win32 {

namespace {

using namespace wv2;

constexpr GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An owned reference to a COM object.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }

    // Takes a reference of its own to an object the caller does not own.
    static ComRef share(T* p) {
        ComRef r;
        r.p_ = p;
        if (p) p->AddRef();
        return r;
    }
    // Where a call that hands out a reference stores it.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A handler the runtime calls: a COM object around a function.
template <class I, class... Args>
class Handler final : public I {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, kIUnknown) || IsEqualGUID(riid, I::iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};

template <class I, class... Args>
ComRef<I> handler(std::function<HRESULT(Args...)> fn) {
    ComRef<I> r;
    *r.put() = new Handler<I, Args...>(std::move(fn));
    return r;
}

class WebView2Browser final : public BrowserHost {
public:
    WebView2Browser(ComRef<ICoreWebView2Controller>& controller, ComRef<ICoreWebView2>& view)
        : controller_(ComRef<ICoreWebView2Controller>::share(controller.get())),
          view_(ComRef<ICoreWebView2>::share(view.get())) {}

    ~WebView2Browser() override {
        if (subscribed_) view_->remove_WebMessageReceived(messageToken_);
        if (watching_) view_->remove_ProcessFailed(failureToken_);
        if (guarded_) {
            view_->remove_NavigationStarting(navigationToken_);
            view_->remove_FrameNavigationStarting(frameToken_);
            view_->remove_NewWindowRequested(newWindowToken_);
        }
        controller_->Close();
    }

    // Every navigation, of the window or of a frame in it, stays below the
    // address the program opened: a link, a script or a file dropped onto the
    // window cannot bring in a page that would then drive the bindings. No
    // page opens new windows. Called on the window's thread, as are the
    // handlers.
    void guard() {
        auto starting = handler<ICoreWebView2NavigationStartingEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    if (!args) return S_OK;
                    LPWSTR uri = nullptr;
                    bool trusted = SUCCEEDED(args->get_Uri(&uri)) && uri && IsBelowRoot(trustedRoot_, toUtf8(uri));
                    CoTaskMemFree(uri);
                    if (!trusted) args->put_Cancel(TRUE);
                    return S_OK;
                }));
        auto newWindow = handler<ICoreWebView2NewWindowRequestedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    if (args) args->put_Handled(TRUE);
                    return S_OK;
                }));
        guarded_ = SUCCEEDED(view_->add_NavigationStarting(starting.get(), &navigationToken_)) &&
                   SUCCEEDED(view_->add_FrameNavigationStarting(starting.get(), &frameToken_)) &&
                   SUCCEEDED(view_->add_NewWindowRequested(newWindow.get(), &newWindowToken_));
    }

    void listen(std::function<void(std::string)> onMessage) {
        auto received = handler<ICoreWebView2WebMessageReceivedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
                [this, onMessage = std::move(onMessage)](ICoreWebView2*,
                                                         ICoreWebView2WebMessageReceivedEventArgs* args) {
                    // Only a page of ours may call, never a file of the
                    // history folder shown below the same root.
                    LPWSTR source = nullptr;
                    bool trusted = args && SUCCEEDED(args->get_Source(&source)) && source &&
                                   MayUseBindings(trustedRoot_, toUtf8(source));
                    CoTaskMemFree(source);
                    if (!trusted) return S_OK;
                    LPWSTR text = nullptr;
                    // Only texts are messages; anything else the page posts is dropped.
                    if (args && SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
                        std::string message = toUtf8(text);
                        CoTaskMemFree(text);
                        onMessage(std::move(message));
                    } else {
                        CoTaskMemFree(text);
                    }
                    return S_OK;
                }));
        subscribed_ = SUCCEEDED(view_->add_WebMessageReceived(received.get(), &messageToken_));
    }

    // A renderer that crashed or hangs gets its page again; the end of the
    // browser process itself is handed to `gone`.
    void watch(std::function<void()> gone) {
        auto failed = handler<ICoreWebView2ProcessFailedEventHandler>(
            std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
                [this, gone = std::move(gone)](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    ProcessFailedKind kind{};
                    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                    switch (processFailureResponse(kind)) {
                        case ProcessFailureResponse::Reload:
                            view_->Reload();
                            break;
                        case ProcessFailureResponse::CloseWindow:
                            if (gone) gone();
                            break;
                        case ProcessFailureResponse::Ignore:
                            break;
                    }
                    return S_OK;
                }));
        watching_ = SUCCEEDED(view_->add_ProcessFailed(failed.get(), &failureToken_));
    }

    void navigate(const std::string& url) override {
        trustedRoot_ = TrustedRoot(url);
        view_->Navigate(toUtf16(url).c_str());
    }

    void executeScript(const std::string& script) override {
        // The result is not wanted, but a handler is always given: it is not
        // documented as optional.
        auto ignore = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            std::function<HRESULT(HRESULT, LPCWSTR)>([](HRESULT, LPCWSTR) { return S_OK; }));
        view_->ExecuteScript(toUtf16(script).c_str(), ignore.get());
    }

    void fill(const RECT& client) override { controller_->put_Bounds(client); }

    void focus() override { controller_->MoveFocus(kMoveFocusProgrammatic); }

    void windowMoved() override { controller_->NotifyParentWindowPositionChanged(); }

    ICoreWebView2* view() const { return view_.get(); }

private:
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    EventRegistrationToken messageToken_{};
    bool subscribed_ = false;
    // Below the address the program opened: the only documents that may be
    // shown and may post to the bindings.
    std::string trustedRoot_;
    EventRegistrationToken navigationToken_{}, frameToken_{}, newWindowToken_{};
    bool guarded_ = false;
    EventRegistrationToken failureToken_{};
    bool watching_ = false;
};

// The steps of one creation: environment, controller, settings, bridge.
// Whatever fails reports "web view not available" through `created`, once.
class Creation : public std::enable_shared_from_this<Creation> {
public:
    Creation(HWND parent, std::wstring bridge, BrowserCallbacks callbacks)
        : parent_(parent), bridge_(std::move(bridge)), callbacks_(std::move(callbacks)) {}

    void start(CreateEnvironmentFn createEnvironment, int runtimeType, const std::filesystem::path& dataFolder) {
        auto self = shared_from_this();
        auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
                [self](HRESULT hr, ICoreWebView2Environment* environment) {
                    self->environmentCreated(hr, environment);
                    return S_OK;
                }));
        std::error_code ec;
        std::filesystem::create_directories(dataFolder, ec);
        ComRef<IUnknown> environmentOptions;
        *environmentOptions.put() = newEnvironmentOptions();
        HRESULT hr = createEnvironment(true, runtimeType, dataFolder.empty() ? nullptr : dataFolder.c_str(),
                                       environmentOptions.get(), done.get());
        if (FAILED(hr)) fail();
    }

private:
    void environmentCreated(HRESULT hr, ICoreWebView2Environment* environment) {
        if (FAILED(hr) || !environment) return fail();
        auto self = shared_from_this();
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
                [self](HRESULT hr, ICoreWebView2Controller* controller) {
                    self->controllerCreated(hr, controller);
                    return S_OK;
                }));
        if (FAILED(environment->CreateCoreWebView2Controller(parent_, done.get()))) fail();
    }

    void controllerCreated(HRESULT hr, ICoreWebView2Controller* created) {
        if (FAILED(hr) || !created) return fail();
        auto controller = ComRef<ICoreWebView2Controller>::share(created);
        ComRef<ICoreWebView2> view;
        if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
            controller->Close();
            return fail();
        }
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
        }
        browser_ = std::make_unique<WebView2Browser>(controller, view);
        browser_->guard();
        browser_->listen(callbacks_.message);
        browser_->watch(callbacks_.gone);

        // The bridge must be in place before the first navigation, so the
        // browser is handed over only once the runtime has taken it.
        auto self = shared_from_this();
        auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            std::function<HRESULT(HRESULT, LPCWSTR)>([self](HRESULT hr, LPCWSTR) {
                self->bridgeAdded(hr);
                return S_OK;
            }));
        if (FAILED(browser_->view()->AddScriptToExecuteOnDocumentCreated(bridge_.c_str(), added.get()))) fail();
    }

    void bridgeAdded(HRESULT hr) {
        if (FAILED(hr) || !browser_) return fail();
        report(std::unique_ptr<BrowserHost>(std::move(browser_)));
    }

    void fail() {
        browser_.reset();
        report(Error{"web view not available"});
    }

    void report(Result<std::unique_ptr<BrowserHost>> outcome) {
        if (reported_) return;
        reported_ = true;
        callbacks_.created(std::move(outcome));
    }

    HWND parent_;
    std::wstring bridge_;
    BrowserCallbacks callbacks_;
    std::unique_ptr<WebView2Browser> browser_;
    bool reported_ = false;
};

// The script that runs at the start of every document: the bridge, given a
// function that posts a text to the native side.
std::wstring bridgeInstaller(const std::string& bridgeScript) {
    return toUtf16("(" + bridgeScript + ")(function (text) { window.chrome.webview.postMessage(String(text)); });");
}

// A runtime's library stays loaded once loaded: every window uses it and its
// browser processes outlive single windows.
struct LoadedRuntime {
    CreateEnvironmentFn createEnvironment;
    int runtimeType;
};

// Process-wide: a loaded library stays in the process, and so does its entry.
std::mutex runtimeMu;
std::map<std::filesystem::path, CreateEnvironmentFn> loadedEntries;  // by library

Result<LoadedRuntime> loadRuntime(const RuntimePlaces& places) {
    auto runtime = findWebView2Runtime(places);
    if (!runtime) return Error{"web view not available"};
    const int runtimeType = runtime->kind == WebView2RuntimeKind::Fixed ? kFixedRuntime : kInstalledRuntime;
    const std::filesystem::path library = toUtf16(runtime->library);
    std::lock_guard lock(runtimeMu);
    if (auto it = loadedEntries.find(library); it != loadedEntries.end()) return LoadedRuntime{it->second, runtimeType};
    // The library's own folder is searched for what it depends on.
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return Error{"web view not available"};
    auto entry = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentExport)));
    if (!entry) {
        FreeLibrary(module);
        return Error{"web view not available"};
    }
    loadedEntries[library] = entry;
    return LoadedRuntime{entry, runtimeType};
}

}  // namespace

ProcessFailureResponse processFailureResponse(int processFailedKind) {
    switch (processFailedKind) {
        case kBrowserProcessExited:
            return ProcessFailureResponse::CloseWindow;
        case kRenderProcessExited:
        case kRenderProcessUnresponsive:
        case kFrameRenderProcessExited:
            return ProcessFailureResponse::Reload;
        default:
            return ProcessFailureResponse::Ignore;
    }
}

Result<BrowserFactory> webView2Browsers(RuntimePlaces places) {
    // Fails early, before any window or thread exists, on a machine without a runtime.
    if (auto runtime = loadRuntime(places); !runtime) return runtime.error();
    return BrowserFactory([places](HWND parent, const WebViewOptions& options, BrowserCallbacks callbacks) {
        auto runtime = loadRuntime(places);
        if (!runtime) return callbacks.created(runtime.error());
        auto creation = std::make_shared<Creation>(parent, bridgeInstaller(options.bridgeScript), std::move(callbacks));
        creation->start(runtime->createEnvironment, runtime->runtimeType, options.dataFolder);
    });
}

Result<BrowserFactory> webView2Browsers() { return webView2Browsers(thisMachinesRuntimePlaces()); }

namespace {

// The held environment's thread is told to end through this event; null
// while none is held (UI thread). Process-wide like the browser processes
// the environment holds, which every window of the process shares.
HANDLE warmStop = nullptr;

// The warm-up's thread: a single-threaded apartment that creates the
// environment and keeps it until told to end.
void holdEnvironment(std::filesystem::path dataFolder, HANDLE stop) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        CloseHandle(stop);
        return;
    }
    {
        ComRef<ICoreWebView2Environment> held;
        if (auto runtime = loadRuntime(thisMachinesRuntimePlaces())) {
            auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
                    [&held](HRESULT hr, ICoreWebView2Environment* environment) {
                        if (SUCCEEDED(hr) && environment) held = ComRef<ICoreWebView2Environment>::share(environment);
                        return S_OK;
                    }));
            std::error_code ec;
            std::filesystem::create_directories(dataFolder, ec);
            ComRef<IUnknown> environmentOptions;
            *environmentOptions.put() = newEnvironmentOptions();
            (void)runtime->createEnvironment(true, runtime->runtimeType, dataFolder.c_str(), environmentOptions.get(),
                                             done.get());
            // The runtime answers through this thread's messages.
            while (MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
    }
    CloseHandle(stop);
    CoUninitialize();
}

}  // namespace

void warmWebView2(const std::filesystem::path& dataFolder) {
    if (warmStop) return;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop) return;
    HANDLE theirs = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), stop, GetCurrentProcess(), &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(stop);
        return;
    }
    try {
        std::thread(holdEnvironment, dataFolder, theirs).detach();
    } catch (const std::system_error&) {
        CloseHandle(theirs);
        CloseHandle(stop);
        return;
    }
    warmStop = stop;
}

void releaseWebView2() {
    if (!warmStop) return;
    SetEvent(warmStop);
    CloseHandle(std::exchange(warmStop, nullptr));
}

}  // namespace mivra::platform::win32
