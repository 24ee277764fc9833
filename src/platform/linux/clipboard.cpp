// The CLIPBOARD selection through GTK. Pictures are offered as image/png and
// image/bmp, files as a URI list, as the copied-files list file managers read,
// and as text. The clipboard manager, where one runs, is asked to keep a copy
// so the content survives the program.
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clipboard_blocks.h"
#include "core/image.h"
#include "core/png.h"
#include "core/utf8_path.h"
#include "platform/linux/ui_thread_call.h"

namespace mivra::platform {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr guint kTextInfo = 1000;  // info of the text targets GTK adds for us

// How long a caller on another thread waits for the UI thread before giving
// up, so a UI thread that is itself waiting for that caller cannot hang both.
constexpr std::chrono::milliseconds kUiThreadWait = std::chrono::seconds(10);

// What the clipboard offers until its next owner replaces it. Formats are
// produced when a program first asks for them: most copies are never pasted.
struct Offer {
    std::vector<std::string> targets;
    std::function<Bytes(const std::string& target)> produce;
    std::string text;  // for the text targets; empty: none
    std::map<std::string, Bytes> made;

    const Bytes& bytesFor(const std::string& target) {
        auto it = made.find(target);
        if (it == made.end()) it = made.emplace(target, produce(target)).first;
        return it->second;
    }
};

void answerRequest(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    if (info == kTextInfo) {
        gtk_selection_data_set_text(data, offer->text.c_str(), -1);
        return;
    }
    if (info >= offer->targets.size()) return;
    const Bytes& bytes = offer->bytesFor(offer->targets[info]);
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes.data(), static_cast<gint>(bytes.size()));
}

void dropOffer(GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); }

class TargetTable {
public:
    explicit TargetTable(const Offer& offer) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        for (size_t i = 0; i < offer.targets.size(); ++i) {
            gtk_target_list_add(list, gdk_atom_intern(offer.targets[i].c_str(), FALSE), 0, static_cast<guint>(i));
        }
        if (!offer.text.empty()) gtk_target_list_add_text_targets(list, kTextInfo);
        entries_ = gtk_target_table_new_from_list(list, &count_);
        gtk_target_list_unref(list);
    }
    ~TargetTable() { gtk_target_table_free(entries_, count_); }
    TargetTable(const TargetTable&) = delete;
    TargetTable& operator=(const TargetTable&) = delete;

    const GtkTargetEntry* entries() const { return entries_; }
    gint count() const { return count_; }

private:
    GtkTargetEntry* entries_ = nullptr;
    gint count_ = 0;
};

Status publish(std::unique_ptr<Offer> offer) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Error{"no display"};
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    TargetTable table(*offer);
    if (!gtk_clipboard_set_with_data(clipboard, table.entries(), table.count(), answerRequest, dropOffer,
                                     offer.get())) {
        return Error{"clipboard refused the data"};
    }
    offer.release();  // the clipboard frees it through dropOffer
    gtk_clipboard_set_can_store(clipboard, table.entries(), table.count());
    // Returns at once when no clipboard manager runs.
    gtk_clipboard_store(clipboard);
    return {};
}

std::unique_ptr<Offer> imageOffer(const RgbaImage& image, Bytes dib) {
    auto offer = std::make_unique<Offer>();
    offer->targets = {"image/png", "image/bmp"};
    offer->produce = [image, dib = std::move(dib)](const std::string& target) {
        return target == "image/png" ? EncodePNG(image) : BmpFile(dib);
    };
    return offer;
}

Result<std::unique_ptr<Offer>> fileOffer(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return Error{"no absolute path"};
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (!uri) {
        g_error_free(error);
        return Error{"path conversion failed"};
    }
    std::string fileUri = uri;
    g_free(uri);
    auto offer = std::make_unique<Offer>();
    offer->targets = {"text/uri-list", "x-special/gnome-copied-files"};
    offer->produce = [fileUri](const std::string& target) {
        std::string text = target == "text/uri-list" ? fileUri + "\r\n" : "copy\n" + fileUri;
        return Bytes(text.begin(), text.end());
    };
    offer->text = pathToUtf8(absolute);
    return offer;
}

class GtkClipboardAccess : public Clipboard {
public:
    Status CopyImage(const RgbaImage& image) override {
        Result<Bytes> dib = DibBlock(image);
        if (!dib) return dib.error();
        return publishOnUiThread(imageOffer(image, std::move(dib).value()));
    }

    Status CopyFile(const std::filesystem::path& path) override {
        Result<std::unique_ptr<Offer>> offer = fileOffer(path);
        if (!offer) return offer.error();
        return publishOnUiThread(std::move(offer).value());
    }

    Status CopyText(const std::string& text) override {
        auto offer = std::make_unique<Offer>();
        offer->text = text;
        return publishOnUiThread(std::move(offer));
    }

private:
    // GTK is only ever used by the UI thread, which made this object; other
    // callers hand the work over and wait for its real outcome.
    Status publishOnUiThread(std::unique_ptr<Offer> offer) {
        std::shared_ptr<Offer> shared = std::move(offer);  // std::function wants a copyable capture
        return ui_.call([shared] { return publish(std::make_unique<Offer>(std::move(*shared))); }, kUiThreadWait,
                        Error{"clipboard timed out"});
    }

    linux_backend::UiThreadCaller ui_;
};

}  // namespace

std::unique_ptr<Clipboard> NativeClipboard() { return std::make_unique<GtkClipboardAccess>(); }

}  // namespace mivra::platform
