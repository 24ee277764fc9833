// Web windows on WebKitGTK, in the web host process (web_host.h). Everything
// here runs on the host's UI thread, which also reads the program's commands,
// so a window's work runs in the order the program asked for it.
#include <dlfcn.h>

#include <utility>

#include "platform/linux/linux_backend.h"
#include "platform/linux/web_engine.h"
#include "web/page_origin.h"
#include "web/web_window_fit.h"

// After the project's headers: Xlib's macros (Status) would rewrite them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/webkit_api.h"

namespace mivra::platform::linux_backend {

Result<const WebKitApi*> loadWebKit() {
    static const Result<const WebKitApi*> loaded = []() -> Result<const WebKitApi*> {
        // Never closed: windows, their threads and GLib's types live in it.
        void* library = dlopen(kWebKitLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) return Error{std::string("web view not available: ") + dlerror()};
        static WebKitApi api;  // the library's entries, for as long as it stays loaded
#define MIVRA_WEBKIT_LOOKUP(name)                                           \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    if (!api.name) return Error{"web view not available: " #name " missing"};
        MIVRA_WEBKIT_FUNCTIONS(MIVRA_WEBKIT_LOOKUP)
#undef MIVRA_WEBKIT_LOOKUP
        return &api;
    }();
    return loaded;
}

namespace {

// Every window's view is related to one hidden view that lives as long as the
// process, so all windows share its web process: after the first window,
// opening one does not wait for a new web process to start.
// The data folder is the same for every window, so the first one decides.
WebKitWebView* anchorView(const WebKitApi& wk, const std::filesystem::path& dataFolder) {
    // Process-wide: the web host process is the engine's, and the program
    // hands it the same data folder for every window. UI thread only.
    static WebKitWebView* anchor = nullptr;
    if (!anchor) {
        std::string data = dataFolder.string();
        std::string cache = (dataFolder / "cache").string();
        WebKitWebsiteDataManager* manager = wk.webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = wk.webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        anchor =
            static_cast<WebKitWebView*>(g_object_new(wk.webkit_web_view_get_type(), "web-context", context, nullptr));
        g_object_ref_sink(anchor);
        g_object_unref(context);
    }
    return anchor;
}

}  // namespace

void warmEngine(const WebKitApi& wk, const std::filesystem::path& dataFolder) {
    static bool warmed = false;  // follows the anchor above; UI thread only
    if (warmed) return;
    warmed = true;
    // An empty document is enough to have the shared web process started.
    wk.webkit_web_view_load_uri(anchorView(wk, dataFolder), "about:blank");
}

namespace {

struct WindowState {
    WindowState(const WebKitApi& webkit, EngineWindowEvents e) : wk(webkit), events(std::move(e)) {}
    const WebKitApi& wk;
    EngineWindowEvents events;
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    // Below the address the program opened: the only documents that may be
    // shown and may post to the bindings.
    std::string trustedRoot;
    bool shown = false;
    guint showTimer = 0;  // shows the window should its page never answer
};

using StateRef = std::shared_ptr<WindowState>;

WindowState& stateOf(gpointer data) { return **static_cast<StateRef*>(data); }

void releaseState(gpointer data, GClosure*) { delete static_cast<StateRef*>(data); }

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const StateRef& state) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new StateRef(state), releaseState, GConnectFlags(0));
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    // Only a page of ours may call, never a file of the history folder
    // shown below the same root; frames of other sites never load
    // (onDecidePolicy), so the top document's address decides.
    WindowState& state = stateOf(data);
    const char* uri = state.view ? state.wk.webkit_web_view_get_uri(state.view) : nullptr;
    if (!uri || !MayUseBindings(state.trustedRoot, uri)) return;
    JSCValue* value = state.wk.webkit_javascript_result_get_js_value(result);
    if (!state.wk.jsc_value_is_string(value)) return;
    char* text = state.wk.jsc_value_to_string(value);
    if (state.events.message) state.events.message(text);
    g_free(text);
}

// Every navigation, of the window or of a frame in it, stays below the
// trusted root: a link, a script or a file or link dropped onto the window
// cannot bring in a page that would then drive the bindings. No page opens
// new windows.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    WindowState& state = stateOf(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = state.wk.webkit_navigation_policy_decision_get_navigation_action(
            reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
        const char* uri = state.wk.webkit_uri_request_get_uri(state.wk.webkit_navigation_action_get_request(action));
        if (uri && IsBelowRoot(state.trustedRoot, uri)) return FALSE;
    } else if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    state.wk.webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The program decides (EngineWindow::Destroy or Beep); until then the window
// stays.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    WindowState& state = stateOf(data);
    if (state.events.closeRequested) state.events.closeRequested();
    return TRUE;
}

void onDestroy(GtkWidget*, gpointer data) {
    WindowState& state = stateOf(data);
    if (state.showTimer) g_source_remove(std::exchange(state.showTimer, 0));
    state.window = nullptr;
    state.view = nullptr;
    auto closed = std::move(state.events.closed);
    state.events = {};
    if (closed) closed();
}

gboolean onContextMenu() { return TRUE; }

// A new window appears once its page has answered. Its first draw waits for
// the web process's first frame; drawn any earlier, that wait could block this
// thread while the web process in turn waits here for the decision on the
// page's response, until the engine's half-second timeout ends the standoff.
void showWindow(WindowState& state) {
    if (state.shown || !state.window) return;
    state.shown = true;
    if (state.showTimer) g_source_remove(std::exchange(state.showTimer, 0));
    gtk_widget_show_all(GTK_WIDGET(state.window));
    gtk_window_present(state.window);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) showWindow(stateOf(data));
}

constexpr guint kShowAnywayMs = 1000;

gboolean onShowAnyway(gpointer data) {
    WindowState& state = stateOf(data);
    state.showTimer = 0;
    showWindow(state);
    return G_SOURCE_REMOVE;
}

// The work area of the primary monitor, where a new window is placed.
Rect primaryWorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle r{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_workarea(monitor, &r);
    return rectXYWH(r.x, r.y, r.width, r.height);
}

WebKitUserContentManager* bridgeContent(const std::string& bridgeScript, const StateRef& state) {
    const WebKitApi& wk = state->wk;
    WebKitUserContentManager* content = wk.webkit_user_content_manager_new();
    std::string source = "(" + bridgeScript +
                         ")(function (handler) {\n"
                         "  return function (text) { handler.postMessage(text); };\n"
                         "}(window.webkit.messageHandlers.mivra));";
    WebKitUserScript* script = wk.webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    wk.webkit_user_content_manager_add_script(content, script);
    wk.webkit_user_script_unref(script);
    connect(content, "script-message-received::mivra", onScriptMessage, state);
    wk.webkit_user_content_manager_register_script_message_handler(content, "mivra");
    return content;
}

// Sizes are in GTK's logical pixels, which GTK scales for the display, so the
// device-independent size is used as it is. X11 tells a window its frame only
// once it is mapped; the client size is fitted and the window manager keeps
// the frame on screen.
void placeWindow(GtkWindow* window, GtkWidget* view, const WebViewOptions& options) {
    Rect placed = placeInWorkArea(options.width, options.height, primaryWorkArea());
    if (options.fixed) {
        // A window that cannot be resized takes the size its content asks for.
        gtk_widget_set_size_request(view, placed.width(), placed.height());
        gtk_window_set_resizable(window, FALSE);
    } else {
        gtk_window_set_default_size(window, placed.width(), placed.height());
    }
    gtk_window_move(window, placed.min.x, placed.min.y);
}

void applyWindowStyle(GtkWindow* window, const WebViewOptions& options) {
    if (!options.noMinMax) return;
    gtk_widget_realize(GTK_WIDGET(window));
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (!options.fixed) functions |= GDK_FUNC_RESIZE;
    gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window)), GdkWMFunction(functions));
}

class GtkEngineWindow : public EngineWindow {
public:
    explicit GtkEngineWindow(StateRef state) : s_(std::move(state)) {}

    void Navigate(const std::string& url) override {
        if (!s_->view) return;
        s_->trustedRoot = TrustedRoot(url);
        s_->wk.webkit_web_view_load_uri(s_->view, url.c_str());
    }

    void Eval(const std::string& script) override {
        if (s_->view)
            s_->wk.webkit_web_view_evaluate_javascript(s_->view, script.data(), static_cast<gssize>(script.size()),
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void Focus() override {
        if (!s_->window) return;
        showWindow(*s_);
        gtk_window_deiconify(s_->window);
        // With the current server time, focus-stealing prevention lets it through.
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s_->window));
        gtk_window_present_with_time(s_->window, w ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME);
    }

    void RequestClose() override {
        if (s_->window) gtk_window_close(s_->window);
    }

    void Destroy() override {
        if (s_->window) gtk_widget_destroy(GTK_WIDGET(s_->window));
    }

    void Beep() override {
        if (s_->window) gdk_display_beep(gtk_widget_get_display(GTK_WIDGET(s_->window)));
    }

private:
    StateRef s_;
};

}  // namespace

namespace {

// Every picture of the icon file, so that the window manager and the panel
// each take the size they show rather than scale one; any other picture
// file as it is.
void setWindowIcons(GtkWindow* window, const std::string& iconPath) {
    if (iconPath.empty()) return;
    std::vector<RgbaImage> pictures = iconFilePictures(iconPath);
    if (pictures.empty()) {
        gtk_window_set_icon_from_file(window, iconPath.c_str(), nullptr);
        return;
    }
    GList* list = nullptr;
    for (const RgbaImage& picture : pictures) {
        if (GdkPixbuf* pixbuf = pixbufFromImage(picture)) list = g_list_append(list, pixbuf);
    }
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
}

}  // namespace

Result<std::unique_ptr<EngineWindow>> openEngineWindow(const WebKitApi& wk, const WebViewOptions& options,
                                                       EngineWindowEvents events) {
    if (!gdk_display_get_default()) return Error{"web view not available"};

    WebKitWebView* anchor = anchorView(wk, options.dataFolder);
    auto state = std::make_shared<WindowState>(wk, std::move(events));

    WebKitUserContentManager* content = bridgeContent(options.bridgeScript, state);
    auto* view = static_cast<WebKitWebView*>(
        g_object_new(wk.webkit_web_view_get_type(), "related-view", anchor, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);

    connect(view, "decide-policy", onDecidePolicy, state);
    connect(view, "load-changed", onLoadChanged, state);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, options.title.c_str());
    setWindowIcons(window, options.iconPath);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    placeWindow(window, GTK_WIDGET(view), options);
    applyWindowStyle(window, options);
    connect(window, "delete-event", onDeleteEvent, state);
    connect(window, "destroy", onDestroy, state);
    state->window = window;
    state->view = view;

    gtk_widget_grab_focus(GTK_WIDGET(view));
    state->showTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, kShowAnywayMs, onShowAnyway, new StateRef(state),
                                          [](gpointer data) { delete static_cast<StateRef*>(data); });
    return std::unique_ptr<EngineWindow>(new GtkEngineWindow(state));
}

}  // namespace mivra::platform::linux_backend
