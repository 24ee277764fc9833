// Web windows on WebKitGTK. GTK may only be used on the UI thread, so every
// window lives there; what the page posts is handed to a worker thread of
// that window, which runs the bindings one at a time in arrival order. A
// binding that blocks (a file dialog) therefore holds up only its own
// window's calls. Work for the window (navigation, script, focus, closing)
// is queued per window and run on the UI thread by an idle source, which
// also runs inside nested loops: unlike MainWindow::Post, a reply to the page
// does not wait for a message box or the selection overlay to end.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/linux_backend.h"
#include "web/page_origin.h"
#include "web/web_window_fit.h"

// After the project's headers: Xlib's macros (Status) would rewrite them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mivra::platform::linux_backend {

namespace {

// Every window's view is related to one hidden view that lives as long as the
// process, so all windows share its web process: after the first window,
// opening one does not wait for a new web process to start.
// The data folder is the same for every window, so the first one decides.
WebKitWebView* anchorView(const std::filesystem::path& dataFolder) {
    static WebKitWebView* anchor = nullptr;  // UI thread only
    if (!anchor) {
        std::string data = dataFolder.string();
        std::string cache = (dataFolder / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        anchor = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        g_object_ref_sink(anchor);
        g_object_unref(context);
    }
    return anchor;
}

class WindowState : public std::enable_shared_from_this<WindowState> {
public:
    explicit WindowState(std::shared_ptr<WebViewEvents> events) : events_(std::move(events)) {}

    // Any thread: queues fn for the UI thread, behind the window's earlier work.
    void dispatch(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            if (gone_) return;
            uiTasks_.push_back(std::move(fn));
            if (uiScheduled_) return;
            uiScheduled_ = true;
        }
        invokeOnUiThread([self = shared_from_this()] { self->drainUi(); });
    }

    // UI thread: a message from the page for the worker.
    void post(std::string message) {
        std::lock_guard lock(mu_);
        if (gone_) return;
        messages_.push_back(std::move(message));
        wake_.notify_one();
    }

    void startWorker() {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

    // UI thread, while the window exists.
    bool mayClose() { return events_->OnCloseRequest(); }

    // UI thread: the window is being destroyed. Calls not yet started are
    // dropped; their promises died with the page.
    void markGone() {
        window = nullptr;
        view = nullptr;
        std::lock_guard lock(mu_);
        gone_ = true;
        uiTasks_.clear();
        messages_.clear();
        wake_.notify_one();
    }

    GtkWindow* window = nullptr;  // UI thread only; null once destroyed
    WebKitWebView* view = nullptr;
    // Below the address the program opened (UI thread only): the only
    // documents that may be shown and may post to the bindings.
    std::string trustedRoot;

private:
    void drainUi() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            batch.swap(uiTasks_);
            uiScheduled_ = false;
        }
        for (auto& fn : batch) fn();
    }

    void work() {
        for (;;) {
            std::string message;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return gone_ || !messages_.empty(); });
                if (gone_) break;
                message = std::move(messages_.front());
                messages_.pop_front();
            }
            events_->OnMessage(message);
        }
        events_->OnClosed();
        events_.reset();
    }

    std::shared_ptr<WebViewEvents> events_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> uiTasks_;
    bool uiScheduled_ = false;
    std::deque<std::string> messages_;
    bool gone_ = false;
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
    const char* uri = state.view ? webkit_web_view_get_uri(state.view) : nullptr;
    if (!uri || !MayUseBindings(state.trustedRoot, uri)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    stateOf(data).post(text);
    g_free(text);
}

// Every navigation, of the window or of a frame in it, stays below the
// trusted root: a link, a script or a file or link dropped onto the window
// cannot bring in a page that would then drive the bindings. No page opens
// new windows.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && IsBelowRoot(stateOf(data).trustedRoot, uri)) return FALSE;
    } else if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer data) {
    if (stateOf(data).mayClose()) return FALSE;
    gdk_display_beep(gtk_widget_get_display(window));
    return TRUE;
}

void onDestroy(GtkWidget*, gpointer data) { stateOf(data).markGone(); }

gboolean onContextMenu() { return TRUE; }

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
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string source = "(" + bridgeScript +
                         ")(function (handler) {\n"
                         "  return function (text) { handler.postMessage(text); };\n"
                         "}(window.webkit.messageHandlers.mivra));";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    connect(content, "script-message-received::mivra", onScriptMessage, state);
    webkit_user_content_manager_register_script_message_handler(content, "mivra");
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

class GtkWebView : public WebView {
public:
    explicit GtkWebView(StateRef state) : state_(std::move(state)) {}

    void Navigate(const std::string& url) override {
        state_->dispatch([s = state_.get(), url] {
            if (!s->view) return;
            s->trustedRoot = TrustedRoot(url);
            webkit_web_view_load_uri(s->view, url.c_str());
        });
    }

    void Eval(const std::string& script) override {
        state_->dispatch([s = state_.get(), script] {
            if (s->view)
                webkit_web_view_evaluate_javascript(s->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    void Focus() override {
        state_->dispatch([s = state_.get()] {
            if (!s->window) return;
            gtk_window_deiconify(s->window);
            // With the current server time, focus-stealing prevention lets it through.
            GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s->window));
            gtk_window_present_with_time(s->window, w ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME);
        });
    }

    void Close() override {
        state_->dispatch([s = state_.get()] {
            if (s->window) gtk_window_close(s->window);
        });
    }

private:
    StateRef state_;
};

}  // namespace

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events) {
    if (!gdk_display_get_default()) return Error{"web view not available"};
    if (!g_main_context_acquire(nullptr)) return Error{"web view outside the UI thread"};
    g_main_context_release(nullptr);

    WebKitWebView* anchor = anchorView(options.dataFolder);
    auto state = std::make_shared<WindowState>(std::move(events));

    WebKitUserContentManager* content = bridgeContent(options.bridgeScript, state);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", anchor, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    connect(view, "decide-policy", onDecidePolicy, state);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, options.title.c_str());
    if (!options.iconPath.empty()) gtk_window_set_icon_from_file(window, options.iconPath.c_str(), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    placeWindow(window, GTK_WIDGET(view), options);
    applyWindowStyle(window, options);
    connect(window, "delete-event", onDeleteEvent, state);
    connect(window, "destroy", onDestroy, state);
    state->window = window;
    state->view = view;

    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    state->startWorker();
    return std::unique_ptr<WebView>(new GtkWebView(state));
}

}  // namespace mivra::platform::linux_backend
