// The environment options handed to the runtime's entry point. The runtime
// may keep and read them from threads of its own, so references are counted
// atomically and the texts are guarded.
#include <atomic>
#include <mutex>

#include "platform/win32/web_view_engine.h"
#include "platform/win32/webview2_abi.h"

namespace mivra::platform::win32 {

namespace {

using wv2::ICoreWebView2EnvironmentOptions;

// Implements the options object handed to the runtime's entry point: a COM object with three text
// properties, a fixed single sign-on answer and an atomically counted lifetime.
// newEnvironmentOptions creates one with a count of one and the target version preset, and gives
// that reference to the caller. Each getter copies its text under the mutex, then into task memory
// through copyOut. Each setter replaces its text under the same mutex, so a reader on another
// thread never sees a half-written string.
constexpr GUID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A copy the caller frees with CoTaskMemFree.
HRESULT copyOut(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    // The size counts the terminating null: for "ab" it is three wide characters, 6 bytes, so the
    // copy ends properly.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
    EnvironmentOptions() : targetVersion_(toUtf16(kWebView2MinimumVersion)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, kIidIUnknown) || IsEqualGUID(riid, ICoreWebView2EnvironmentOptions::iid)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The object deletes itself when the last reference goes; the first reference belongs to
        // the caller of newEnvironmentOptions.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copyOut(get(arguments_), value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return put(arguments_, value); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copyOut(get(language_), value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copyOut(get(targetVersion_), value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return put(targetVersion_, value);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    // Single sign-on stays off: a put is accepted but has no effect, and the getter always reports
    // FALSE.
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    // Returns a copy, so copyOut works on it after the lock is released.
    std::wstring get(const std::wstring& field) {
        std::lock_guard lock(mu_);
        return field;
    }
    HRESULT put(std::wstring& field, LPCWSTR value) {
        std::lock_guard lock(mu_);
        // A null value clears the field rather than failing.
        field = value ? value : L"";
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    std::mutex mu_;
    std::wstring arguments_;
    std::wstring language_;
    std::wstring targetVersion_;
};

}  // namespace

IUnknown* newEnvironmentOptions() { return static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions()); }

}  // namespace mivra::platform::win32
