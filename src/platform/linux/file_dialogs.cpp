/*
 * Shows GTK native file choosers for opening and saving and returns the chosen path, or an empty
 * string when nothing was accepted. A call on the thread owning the default main context runs the
 * dialog in a nested loop. A call from any other thread has the UI thread create and show the
 * dialog through invokeOnUiThread, then blocks on a shared dialogAnswer until the response handler
 * fills it. pending carries the spec and answer through the signal's user data and is deleted in
 * onResponse.
 */
#include <gtk/gtk.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

// One dialog's answer, handed from the UI thread to the thread that asked.
struct dialogAnswer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string path;

    void set(std::string p) {
        std::lock_guard lock(mu);
        path = std::move(p);
        done = true;
        cv.notify_all();
    }
    std::string wait() {
        std::unique_lock lock(mu);
        // The predicate covers a set() that happens before wait() starts, and spurious wakeups.
        cv.wait(lock, [this] { return done; });
        return path;
    }
};

struct dialogSpec {
    bool save = false;
    std::string title, defaultName, defaultExtension;
    std::vector<FileFilter> filters;
};

GtkFileChooserNative* newChooser(const dialogSpec& spec) {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        spec.title.c_str(), nullptr, spec.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    // Local only, so gtk_file_chooser_get_filename has a filesystem path to return.
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (spec.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!spec.defaultName.empty()) gtk_file_chooser_set_current_name(fc, spec.defaultName.c_str());
    }
    for (const FileFilter& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.label.c_str());
        size_t start = 0;
        // Splits the pattern at ';': "*.png;*.jpg" adds "*.png" and "*.jpg". Empty pieces from
        // ";;" or a trailing ';' are skipped. The loop ends once start passes the length, so an
        // empty pattern adds a filter with no patterns.
        while (start <= f.pattern.size()) {
            size_t end = f.pattern.find(';', start);
            if (end == std::string::npos) end = f.pattern.size();
            if (end > start) gtk_file_filter_add_pattern(filter, f.pattern.substr(start, end - start).c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    return d;
}

// The chosen file; with a save dialog the default extension is added to a
// name typed without one, as the Windows dialog does, unless a file of that
// name exists (the overwrite question was asked about the name as typed).
std::string chosenPath(GtkFileChooserNative* d, gint response, const dialogSpec& spec) {
    if (response != GTK_RESPONSE_ACCEPT) return {};
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (!name) return {};
    std::string path = name;
    g_free(name);
    if (spec.save && !spec.defaultExtension.empty()) {
        std::filesystem::path p(path);
        std::error_code ec;
        const std::string withExt = path + "." + spec.defaultExtension;
        // With extension "mp4", "clip" becomes "clip.mp4" unless that file exists, while
        // "clip.webm" stays as typed. If the exists check fails, ec absorbs the error and the
        // extension is added.
        if (!p.has_extension() && !std::filesystem::exists(withExt, ec)) path = withExt;
    }
    return path;
}

struct pending {
    dialogSpec spec;
    std::shared_ptr<dialogAnswer> answer;
};

void onResponse(GtkNativeDialog* d, gint response, gpointer data) {
    auto* p = static_cast<pending*>(data);
    // The answer is set first so the waiting thread wakes. Then the pending data and the chooser
    // reference from creation are released.
    p->answer->set(chosenPath(GTK_FILE_CHOOSER_NATIVE(d), response, p->spec));
    delete p;
    g_object_unref(d);
}

std::string runDialog(dialogSpec spec) {
    // On the UI thread itself nobody else would run the loop: run it nested.
    if (g_main_context_is_owner(g_main_context_default())) {
        GtkFileChooserNative* d = newChooser(spec);
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));
        std::string path = chosenPath(d, response, spec);
        g_object_unref(d);
        return path;
    }
    auto answer = std::make_shared<dialogAnswer>();
    // spec is moved into the lambda and copied into pending, so the response handler still has it
    // after the lambda is gone.
    invokeOnUiThread([spec = std::move(spec), answer] {
        GtkFileChooserNative* d = newChooser(spec);
        auto* p = new pending{spec, answer};
        g_signal_connect(d, "response", G_CALLBACK(onResponse), p);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    // Blocks the calling thread until the dialog answers, with no timeout.
    return answer->wait();
}

class GtkFileDialogs : public FileDialogs {
public:
    std::string SaveFileDialog(const std::string& title, const std::string& defaultName,
                               const std::string& defaultExtension, const std::vector<FileFilter>& filters) override {
        return runDialog({true, title, defaultName, defaultExtension, filters});
    }
    std::string OpenFileDialog(const std::string& title, const std::vector<FileFilter>& filters) override {
        return runDialog({false, title, "", "", filters});
    }
};

}  // namespace

std::unique_ptr<FileDialogs> newGtkFileDialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace mivra::platform::linux_backend
