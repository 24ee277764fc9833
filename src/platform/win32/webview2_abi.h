// The part of the WebView2 COM interface this program calls, declared here
// because the SDK's header is not part of the toolchain. Each interface lists
// every method up to the last one used, in the published order, since a call
// goes through the vtable slot at that position; the IIDs are the published
// ones. Methods after the last one used are left out, which is safe: nobody
// here implements these interfaces, the runtime does.
//
// The handler interfaces at the bottom are the other way round: the runtime
// calls them and this program implements them, so they are complete.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <objbase.h>

#include <cstdint>

namespace mivra::platform::win32::wv2 {

struct EventRegistrationToken {
    int64_t value;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON
enum MoveFocusReason : int {
    kMoveFocusProgrammatic = 0,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ProcessFailedEventHandler;

// COREWEBVIEW2_PROCESS_FAILED_KIND
enum ProcessFailedKind : int {
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    kRenderProcessUnresponsive = 2,
    kFrameRenderProcessExited = 3,
    kUtilityProcessExited = 4,
    kSandboxHelperProcessExited = 5,
    kGpuProcessExited = 6,
};

// Slots this program never calls, kept only so that the ones after them sit
// at the right offsets.
#define MIVRA_WV2_UNUSED(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

struct ICoreWebView2Environment : public IUnknown {
    static constexpr GUID iid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2Controller : public IUnknown {
    static constexpr GUID iid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    MIVRA_WV2_UNUSED(get_ZoomFactor);
    MIVRA_WV2_UNUSED(put_ZoomFactor);
    MIVRA_WV2_UNUSED(add_ZoomFactorChanged);
    MIVRA_WV2_UNUSED(remove_ZoomFactorChanged);
    MIVRA_WV2_UNUSED(SetBoundsAndZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    MIVRA_WV2_UNUSED(add_MoveFocusRequested);
    MIVRA_WV2_UNUSED(remove_MoveFocusRequested);
    MIVRA_WV2_UNUSED(add_GotFocus);
    MIVRA_WV2_UNUSED(remove_GotFocus);
    MIVRA_WV2_UNUSED(add_LostFocus);
    MIVRA_WV2_UNUSED(remove_LostFocus);
    MIVRA_WV2_UNUSED(add_AcceleratorKeyPressed);
    MIVRA_WV2_UNUSED(remove_AcceleratorKeyPressed);
    MIVRA_WV2_UNUSED(get_ParentWindow);
    MIVRA_WV2_UNUSED(put_ParentWindow);
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

struct ICoreWebView2 : public IUnknown {
    static constexpr GUID iid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    MIVRA_WV2_UNUSED(get_Source);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    MIVRA_WV2_UNUSED(NavigateToString);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    MIVRA_WV2_UNUSED(add_ContentLoading);
    MIVRA_WV2_UNUSED(remove_ContentLoading);
    MIVRA_WV2_UNUSED(add_SourceChanged);
    MIVRA_WV2_UNUSED(remove_SourceChanged);
    MIVRA_WV2_UNUSED(add_HistoryChanged);
    MIVRA_WV2_UNUSED(remove_HistoryChanged);
    MIVRA_WV2_UNUSED(add_NavigationCompleted);
    MIVRA_WV2_UNUSED(remove_NavigationCompleted);
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    MIVRA_WV2_UNUSED(add_FrameNavigationCompleted);
    MIVRA_WV2_UNUSED(remove_FrameNavigationCompleted);
    MIVRA_WV2_UNUSED(add_ScriptDialogOpening);
    MIVRA_WV2_UNUSED(remove_ScriptDialogOpening);
    MIVRA_WV2_UNUSED(add_PermissionRequested);
    MIVRA_WV2_UNUSED(remove_PermissionRequested);
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    MIVRA_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated);
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    MIVRA_WV2_UNUSED(CapturePreview);
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    MIVRA_WV2_UNUSED(PostWebMessageAsJson);
    MIVRA_WV2_UNUSED(PostWebMessageAsString);
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    MIVRA_WV2_UNUSED(CallDevToolsProtocolMethod);
    MIVRA_WV2_UNUSED(get_BrowserProcessId);
    MIVRA_WV2_UNUSED(get_CanGoBack);
    MIVRA_WV2_UNUSED(get_CanGoForward);
    MIVRA_WV2_UNUSED(GoBack);
    MIVRA_WV2_UNUSED(GoForward);
    MIVRA_WV2_UNUSED(GetDevToolsProtocolEventReceiver);
    MIVRA_WV2_UNUSED(Stop);
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2Settings : public IUnknown {
    static constexpr GUID iid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    MIVRA_WV2_UNUSED(get_IsScriptEnabled);
    MIVRA_WV2_UNUSED(put_IsScriptEnabled);
    MIVRA_WV2_UNUSED(get_IsWebMessageEnabled);
    MIVRA_WV2_UNUSED(put_IsWebMessageEnabled);
    MIVRA_WV2_UNUSED(get_AreDefaultScriptDialogsEnabled);
    MIVRA_WV2_UNUSED(put_AreDefaultScriptDialogsEnabled);
    MIVRA_WV2_UNUSED(get_IsStatusBarEnabled);
    MIVRA_WV2_UNUSED(put_IsStatusBarEnabled);
    MIVRA_WV2_UNUSED(get_AreDevToolsEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    MIVRA_WV2_UNUSED(get_AreDefaultContextMenusEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
    static constexpr GUID iid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    // The address of the document that posted; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    MIVRA_WV2_UNUSED(get_WebMessageAsJson);
    // Fails when the page posted something other than a string. The text is
    // the caller's, to be freed with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
    // The caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    MIVRA_WV2_UNUSED(get_IsUserInitiated);
    MIVRA_WV2_UNUSED(get_IsRedirected);
    MIVRA_WV2_UNUSED(get_RequestHeaders);
    MIVRA_WV2_UNUSED(get_Cancel);
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
    MIVRA_WV2_UNUSED(get_Uri);
    MIVRA_WV2_UNUSED(put_NewWindow);
    MIVRA_WV2_UNUSED(get_NewWindow);
    // Handled without a new window given: no window opens.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : public IUnknown {
    static constexpr GUID iid = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

#undef MIVRA_WV2_UNUSED

// Implemented by this program.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
    static constexpr GUID iid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

// Handed to the runtime's entry point; the runtime only reads it.
struct ICoreWebView2EnvironmentOptions : public IUnknown {
    static constexpr GUID iid = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    // Texts come back allocated with CoTaskMemAlloc, the caller's to free.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
    static constexpr GUID iid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
    static constexpr GUID iid = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
    static constexpr GUID iid = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
    static constexpr GUID iid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
    static constexpr GUID iid = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
    static constexpr GUID iid = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : public IUnknown {
    static constexpr GUID iid = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The environment-creation entry point of the runtime's embedded-browser
// library (EmbeddedBrowserWebView.dll), which the SDK's loader calls once it
// has found the runtime: whether to join a browser process already running
// for the same data folder, the kind of runtime (installed or fixed-version),
// the user-data folder, the environment options, and the handler that
// receives the environment on the calling thread's message loop.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kInstalledRuntime = 0;
inline constexpr int kFixedRuntime = 1;
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                        LPCWSTR userDataFolder, IUnknown* environmentOptions,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace mivra::platform::win32::wv2
