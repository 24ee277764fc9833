#include <gtk/gtk.h>

#include <deque>
#include <mutex>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

// Functions posted for the UI thread. The source is ready only at the main
// loop's own level: while a nested loop runs (a dialog, the selection
// overlay) g_main_depth() is above zero and the queue waits, but GTK's event
// source keeps dispatching clicks and window events.
struct PostSource {
    GSource base;
    std::mutex* mu;
    std::deque<std::function<void()>>* queue;
};

gboolean postReady(GSource* source) {
    auto* s = reinterpret_cast<PostSource*>(source);
    if (g_main_depth() != 0) return FALSE;
    std::lock_guard lock(*s->mu);
    return !s->queue->empty();
}

gboolean postPrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return postReady(source);
}

gboolean postCheck(GSource* source) { return postReady(source); }

gboolean postDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<PostSource*>(source);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(*s->mu);
        batch.swap(*s->queue);
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_CONTINUE;
}

// GLib keeps a pointer to the table and asks for a mutable one; never changed.
GSourceFuncs postSourceFuncs = {postPrepare, postCheck, postDispatch, nullptr, nullptr, nullptr};

class GtkMainWindow : public MainWindow {
public:
    GtkMainWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Mivra");
        loop_ = g_main_loop_new(nullptr, FALSE);
        source_ = reinterpret_cast<PostSource*>(g_source_new(&postSourceFuncs, sizeof(PostSource)));
        source_->mu = &mu_;
        source_->queue = &queue_;
        g_source_attach(&source_->base, nullptr);
    }

    ~GtkMainWindow() override {
        g_source_destroy(&source_->base);
        g_source_unref(&source_->base);
        g_main_loop_unref(loop_);
        gtk_widget_destroy(window_);
    }

    void Post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(fn));
        }
        g_main_context_wakeup(nullptr);
    }

    void RunLoop() override { g_main_loop_run(loop_); }

    void QuitLoop() override { g_main_loop_quit(loop_); }

    void ShowErrorBox(const std::string& title, const std::string& text) override {
        GtkWidget* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    }

    bool AskYesNo(const std::string& title, const std::string& text) override {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                                "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        const gint answer = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return answer == GTK_RESPONSE_YES;
    }

    Result<std::unique_ptr<TrayIcon>> CreateTrayIcon() override { return createTrayIcon(); }

private:
    GtkWidget* window_;  // never shown; it only gives the loop an owner
    GMainLoop* loop_;
    PostSource* source_;
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

Result<std::unique_ptr<MainWindow>> createMainWindow() {
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open display"};
    displayOpened();
    return std::unique_ptr<MainWindow>(new GtkMainWindow());
}

}  // namespace mivra::platform::linux_backend
