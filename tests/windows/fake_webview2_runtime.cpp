// A stand-in for the WebView2 runtime's embedded-browser library
// (EmbeddedBrowserWebView.dll) in the web view tests: it exports the
// environment-creation entry point and answers as its test asks.
//
// The test puts two files in the user-data folder it passes:
//   standin-answer.txt  one word: success, failure, failure-then-success
//                       (the first call fails, later ones succeed) or never
//                       (the handler is kept and never called);
//   standin-calls.txt   written here: a line per entry-point call, e.g.
//                       "call runtimeType=0 checkRunningInstance=1
//                       dataFolder=<path> options=target:86.0.616.0;
//                       arguments:;language: library=<this file's path>
//                       thread=<calling thread's ID>",
//                       and "navigate <url>" for each navigation.
//
// A successful environment makes a controller, its web view and settings
// whose methods succeed and do nothing, as far as the window needs them.
// Answers arrive from the calling thread's message loop, as the runtime's do.
// The objects are plain vtables so that the stand-in does not depend on which
// methods the program declares.
#include <windows.h>
// After <windows.h>.
#include <objbase.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

std::string utf8(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

constexpr GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kEnvironmentOptions = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// ---- Calling the program's objects through their vtables

void** vtableOf(void* object) { return *static_cast<void***>(object); }

template <class Fn>
Fn slot(void* object, int index) {
    return reinterpret_cast<Fn>(vtableOf(object)[index]);
}

void addRef(void* object) { slot<ULONG(STDMETHODCALLTYPE*)(void*)>(object, 1)(object); }
void release(void* object) { slot<ULONG(STDMETHODCALLTYPE*)(void*)>(object, 2)(object); }

// Every completion handler has Invoke in slot 3 taking an HRESULT and a pointer.
void invoke(void* handler, HRESULT hr, const void* arg) {
    slot<HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, const void*)>(handler, 3)(handler, hr, arg);
}

// ---- Answers from the message loop

std::map<UINT_PTR, std::function<void()>>& pending() {
    static std::map<UINT_PTR, std::function<void()>> map;
    return map;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = pending().find(id);
    if (it == pending().end()) return;
    auto action = std::move(it->second);
    pending().erase(it);
    action();
}

// Calls the handler later, keeping it alive until then.
void answerLater(void* handler, HRESULT hr, void* arg) {
    addRef(handler);
    if (arg) addRef(arg);
    UINT_PTR id = SetTimer(nullptr, 0, 0, onTimer);
    pending()[id] = [handler, hr, arg] {
        invoke(handler, hr, arg);
        if (arg) release(arg);
        release(handler);
    };
}

// ---- The runtime's objects

enum Kind { kEnvironment, kController, kView, kSettings, kFailedArgs, kKinds };

struct Object {
    void** vtable;
    LONG refs;
    Kind kind;
    std::filesystem::path dataFolder;
    Object* child;                   // environment: none; controller: its view; view: its settings
    int failedKind = 0;              // process-failed arguments: the kind they report
    void* failureHandler = nullptr;  // view: the program's ProcessFailed handler, held
};

Object* make(Kind kind, const std::filesystem::path& dataFolder, Object* child);

void record(const std::filesystem::path& dataFolder, const std::string& line) {
    std::ofstream out(dataFolder / L"standin-calls.txt", std::ios::app | std::ios::binary);
    out << line << "\n";
}

HRESULT STDMETHODCALLTYPE queryInterface(Object* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (!IsEqualGUID(riid, kIUnknown)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    InterlockedIncrement(&self->refs);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE objectAddRef(Object* self) { return InterlockedIncrement(&self->refs); }
ULONG STDMETHODCALLTYPE objectRelease(Object* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        if (self->child) objectRelease(self->child);
        if (self->failureHandler) release(self->failureHandler);
        delete self;
    }
    return static_cast<ULONG>(left);
}

// Every method the window has no need to see work: it succeeds and does
// nothing. (The x64 calling convention lets one function stand for all.)
HRESULT STDMETHODCALLTYPE succeed(Object*) { return S_OK; }

// Environment::CreateCoreWebView2Controller
HRESULT STDMETHODCALLTYPE createController(Object* self, HWND parent, void* handler) {
    if (!IsWindow(parent) || !handler) return E_INVALIDARG;
    Object* settings = make(kSettings, self->dataFolder, nullptr);
    Object* view = make(kView, self->dataFolder, settings);
    Object* controller = make(kController, self->dataFolder, view);
    answerLater(handler, S_OK, controller);
    objectRelease(controller);
    return S_OK;
}

// Controller::get_CoreWebView2, CoreWebView2::get_Settings
HRESULT STDMETHODCALLTYPE getChild(Object* self, Object** out) {
    if (!out) return E_POINTER;
    objectAddRef(self->child);
    *out = self->child;
    return S_OK;
}

// ProcessFailedEventArgs::get_ProcessFailedKind
HRESULT STDMETHODCALLTYPE getFailedKind(Object* self, int* kind) {
    if (!kind) return E_POINTER;
    *kind = self->failedKind;
    return S_OK;
}

// A navigation to an address ending in "#fail=<kind>" makes one of the
// runtime's processes fail that way, from the message loop, as a crash does.
void failLater(Object* view, int kind) {
    if (!view->failureHandler) return;
    objectAddRef(view);
    UINT_PTR id = SetTimer(nullptr, 0, 0, onTimer);
    pending()[id] = [view, kind] {
        Object* args = make(kFailedArgs, view->dataFolder, nullptr);
        args->failedKind = kind;
        // ICoreWebView2ProcessFailedEventHandler::Invoke(sender, args)
        if (view->failureHandler)
            slot<HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*)>(view->failureHandler, 3)(view->failureHandler, view,
                                                                                            args);
        objectRelease(args);
        objectRelease(view);
    };
}

// CoreWebView2::Navigate
HRESULT STDMETHODCALLTYPE navigate(Object* self, LPCWSTR uri) {
    const std::string address = utf8(uri ? uri : L"");
    record(self->dataFolder, "navigate " + address);
    if (size_t at = address.rfind("#fail="); at != std::string::npos)
        failLater(self, std::atoi(address.c_str() + at + 6));
    return S_OK;
}

// CoreWebView2::add_ProcessFailed, remove_ProcessFailed, Reload
HRESULT STDMETHODCALLTYPE addFailureHandler(Object* self, void* handler, int64_t* token) {
    if (!handler) return E_INVALIDARG;
    addRef(handler);
    if (self->failureHandler) release(self->failureHandler);
    self->failureHandler = handler;
    if (token) *token = 2;
    record(self->dataFolder, "watch process failures");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE removeFailureHandler(Object* self, int64_t) {
    if (self->failureHandler) release(self->failureHandler);
    self->failureHandler = nullptr;
    record(self->dataFolder, "stop watching process failures");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE reload(Object* self) {
    record(self->dataFolder, "reload");
    return S_OK;
}

// CoreWebView2::AddScriptToExecuteOnDocumentCreated
HRESULT STDMETHODCALLTYPE addScript(Object*, LPCWSTR, void* handler) {
    if (!handler) return E_INVALIDARG;
    addRef(handler);
    UINT_PTR id = SetTimer(nullptr, 0, 0, onTimer);
    pending()[id] = [handler] {
        invoke(handler, S_OK, L"script-1");
        release(handler);
    };
    return S_OK;
}

// CoreWebView2::add_WebMessageReceived
HRESULT STDMETHODCALLTYPE addMessageHandler(Object*, void*, int64_t* token) {
    if (token) *token = 1;
    return S_OK;
}

constexpr int kSlotCount = 64;

void** vtableFor(Kind kind) {
    static std::array<std::array<void*, kSlotCount>, kKinds> tables = [] {
        std::array<std::array<void*, kSlotCount>, kKinds> t{};
        for (auto& table : t) {
            table.fill(reinterpret_cast<void*>(&succeed));
            table[0] = reinterpret_cast<void*>(&queryInterface);
            table[1] = reinterpret_cast<void*>(&objectAddRef);
            table[2] = reinterpret_cast<void*>(&objectRelease);
        }
        t[kEnvironment][3] = reinterpret_cast<void*>(&createController);
        t[kController][25] = reinterpret_cast<void*>(&getChild);
        t[kView][3] = reinterpret_cast<void*>(&getChild);
        t[kView][5] = reinterpret_cast<void*>(&navigate);
        t[kView][25] = reinterpret_cast<void*>(&addFailureHandler);
        t[kView][26] = reinterpret_cast<void*>(&removeFailureHandler);
        t[kView][31] = reinterpret_cast<void*>(&reload);
        t[kFailedArgs][3] = reinterpret_cast<void*>(&getFailedKind);
        t[kView][27] = reinterpret_cast<void*>(&addScript);
        t[kView][34] = reinterpret_cast<void*>(&addMessageHandler);
        return t;
    }();
    return tables[kind].data();
}

Object* make(Kind kind, const std::filesystem::path& dataFolder, Object* child) {
    return new Object{vtableFor(kind), 1, kind, dataFolder, child, 0, nullptr};
}

// ---- What the caller passed

std::string optionText(void* options, int getter) {
    LPWSTR value = nullptr;
    if (FAILED(slot<HRESULT(STDMETHODCALLTYPE*)(void*, LPWSTR*)>(options, getter)(options, &value))) return "<failed>";
    std::string text = value ? utf8(value) : "<null>";
    CoTaskMemFree(value);
    return text;
}

std::string describeOptions(IUnknown* options) {
    if (!options) return "none";
    void* typed = nullptr;
    if (FAILED(options->QueryInterface(kEnvironmentOptions, &typed)) || !typed) return "unknown";
    // ICoreWebView2EnvironmentOptions: arguments in slot 3, language in 5,
    // target version in 7.
    std::string text =
        "target:" + optionText(typed, 7) + ";arguments:" + optionText(typed, 3) + ";language:" + optionText(typed, 5);
    release(typed);
    return text;
}

std::filesystem::path thisLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisLibrary), &self);
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
    return path;
}

int earlierCalls(const std::filesystem::path& dataFolder) {
    std::ifstream in(dataFolder / L"standin-calls.txt", std::ios::binary);
    int calls = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("call ", 0) == 0) ++calls;
    return calls;
}

std::string answerFor(const std::filesystem::path& dataFolder) {
    std::ifstream in(dataFolder / L"standin-answer.txt", std::ios::binary);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
                                                IUnknown* environmentOptions, IUnknown* handler) {
    if (!userDataFolder || !handler) return E_INVALIDARG;
    const std::filesystem::path dataFolder = userDataFolder;
    const int before = earlierCalls(dataFolder);
    record(dataFolder,
           "call runtimeType=" + std::to_string(runtimeType) +
               " checkRunningInstance=" + std::to_string(checkRunningInstance ? 1 : 0) +
               " dataFolder=" + utf8(dataFolder.native()) + " options=" + describeOptions(environmentOptions) +
               " library=" + utf8(thisLibrary().native()) + " thread=" + std::to_string(GetCurrentThreadId()));

    const std::string answer = answerFor(dataFolder);
    if (answer == "never") {
        // Kept, as a runtime that hangs would keep it, and never called.
        handler->AddRef();
        return S_OK;
    }
    const bool succeeds = answer == "success" || (answer == "failure-then-success" && before > 0);
    if (!succeeds) {
        answerLater(handler, E_FAIL, nullptr);
        return S_OK;
    }
    Object* environment = make(kEnvironment, dataFolder, nullptr);
    answerLater(handler, S_OK, environment);
    objectRelease(environment);
    return S_OK;
}
