/*
 * ResultsWindow keeps the list of captures shown in the results page, the web window showing them,
 * and the state of the one running publish and the one running video edit. All of this is guarded
 * by mu_ and read from the UI thread, from page bindings and from tasks. Add appends and either
 * opens the window or pushes the new item. The page's bindings act on copies of items looked up by
 * ID. Publishing, video edits and preview strips run on the TaskRunner and report back by
 * evaluating push scripts in the window captured when they started. Closing the window empties the
 * list.
 */
#include "app/results_window.h"

#include <algorithm>

#include "app/publisher.h"
#include "core/file_ops.h"
#include "core/history.h"
#include "core/i18n.h"
#include "core/image_files.h"
#include "core/utf8_path.h"
#include "web/bindings_script.h"
#include "web/markup_upload.h"
#include "web/server.h"
#include "web/web_window.h"

namespace mivra {

namespace {

// The size handed to NewWebWindow when the results window opens.
constexpr int kResultsWidth = 1000;
constexpr int kResultsHeight = 720;

std::string baseName(const std::string& path) { return pathToUtf8(utf8ToPath(path).filename()); }

}  // namespace

// IDs start at 1 and are never reused. Past kMaxResults, the oldest entries are dropped, and their
// IDs then fail to look up.
int64_t appendResult(resultsState& st, const std::string& path, bool video) {
    const int64_t id = ++st.nextID;
    st.items.push_back({id, path, video});
    if (st.items.size() > kMaxResults) {
        st.items.erase(st.items.begin(), st.items.end() - static_cast<std::ptrdiff_t>(kMaxResults));
    }
    return id;
}

// This returns a copy, so callers can use it after the lock is released.
std::optional<resultRef> findResult(const resultsState& st, int64_t id) {
    auto it = std::find_if(st.items.begin(), st.items.end(), [id](const resultRef& r) { return r.ID == id; });
    if (it == st.items.end()) return std::nullopt;
    return *it;
}

// The page's view of an item: its ID, file name, kind, and a URL served by the web server.
WebJson toWebItem(const resultRef& r, const webServer& web) {
    WebJson j = WebJson::object();
    j["id"] = r.ID;
    j["name"] = baseName(r.Path);
    j["video"] = r.Video;
    j["url"] = web.mediaURL(utf8ToPath(r.Path));
    return j;
}

// The name and URL are included only on success; a failed edit reports just the ID and "error".
WebJson transformReport(int64_t id, bool ok, const std::filesystem::path& newPath, const webServer& web) {
    WebJson j = WebJson::object();
    j["id"] = id;
    if (ok) j["name"] = pathToUtf8(newPath.filename());
    j["status"] = ok ? "ok" : "error";
    if (ok) j["url"] = web.mediaURL(newPath);
    return j;
}

// These decode the page's JSON arguments for the mivraTransformVideo and mivraSaveMarkupPrefs
// bindings.
Status DecodeRecord(const WebJson& object, VideoEdit& out) {
    return DecodeFields(object, Field("start", out.Start), Field("end", out.End), Field("cropX", out.CropX),
                        Field("cropY", out.CropY), Field("cropW", out.CropW), Field("cropH", out.CropH));
}

Status DecodeRecord(const WebJson& object, markupChoices& out) {
    return DecodeFields(object, Field("color", out.color), Field("width", out.width), Field("size", out.size));
}

// This lets the mivraMarkupPrefs binding return markupChoices as a JSON object.
void to_json(WebJson& j, const markupChoices& v) {
    j = WebJson{{"color", v.color}, {"width", v.width}, {"size", v.size}};
}

// The markup handler captures this. The destructor clears it before the object goes.
ResultsWindow::ResultsWindow(Deps deps) : d_(std::move(deps)) { d_.web.SetMarkupUploads(markupHandler()); }

ResultsWindow::~ResultsWindow() {
    d_.web.SetMarkupUploads({});
    // A window still open calls into this object no more.
    if (auto win = window()) win->Retire();
}

std::string ResultsWindow::t(std::string_view key) const { return translate(d_.cfg.Get().Language, key); }

std::shared_ptr<WebWindow> ResultsWindow::window() {
    std::lock_guard lock(mu_);
    return st_.win;
}

// The append happens under the lock. Opening or pushing happens outside it, because both call into
// the window. When no window is open, Open shows the new item, because the page then lists
// everything through mivraGetItems.
void ResultsWindow::Add(const std::string& path, bool video) {
    int64_t id;
    std::shared_ptr<WebWindow> win;
    {
        std::lock_guard lock(mu_);
        id = appendResult(st_, path, video);
        win = st_.win;
    }
    if (!win) {
        Open();
        return;
    }
    win->Eval(CallScript("mivraAddItem", toWebItem({id, path, video}, d_.web)));
    win->Focus();
}

void ResultsWindow::Open() {
    auto win = NewWebWindow(d_.backend, t("results.title"), d_.web.resultsURL(), d_.appIconPath, kResultsWidth,
                            kResultsHeight, false);
    win->GuardClose();
    // The window's identity, for OnClosed, and a weak reference for a
    // binding that needs the window: it never owns itself through them.
    const WebWindow* self = win.get();
    std::weak_ptr<WebWindow> weak = win;
    // The bindings capture this. The destructor retires any open window so they are not called
    // after it.
    win->Bind("mivraI18n", [this] { return webI18nFor(d_.cfg.Get().Language); });
    win->Bind("mivraGetItems", [this] { return webItems(); });
    win->Bind("mivraSave", [this](int64_t id) { return save(id); });
    win->Bind("mivraCopy", [this](int64_t id) { return copy(id); });
    win->Bind("mivraPublish", [this](int64_t id) { return publish(id); });
    win->Bind("mivraPublishInfo", [this] { return publishInfo(); });
    win->Bind("mivraSaveAll", [this] { return saveAllDialog(); });
    win->Bind("mivraTransformVideo", [this](int64_t id, VideoEdit edit) { return startTransform(id, edit); });
    win->Bind("mivraVideoPreviews", [this](int64_t id) { return startPreviews(id); });
    // A weak reference, because the window owns its bindings; a strong one would keep it alive
    // through itself.
    win->Bind("mivraConfirmClose", [weak] {
        if (auto open = weak.lock()) open->ConfirmClose();
    });
    win->Bind("mivraMarkupPrefs", [this] {
        const Settings s = d_.cfg.Get();
        return markupChoices{s.MarkupColor, s.MarkupWidth, s.MarkupTextSize};
    });
    // Choices off the mode's steps are put back to their defaults by the store.
    win->Bind("mivraSaveMarkupPrefs", [this](const markupChoices& c) {
        // Writes the page's markup choices into the stored settings.
        d_.cfg.Change([&c](Settings& s) {
            s.MarkupColor = c.color;
            s.MarkupWidth = c.width;
            s.MarkupTextSize = c.size;
        });
    });
    // The window is forgotten only if it is still the current one. A later Open may already have
    // replaced it. The swap releases the list's memory.
    win->OnClosed = [this, self, gate = d_.gate, warm = d_.warm] {
        {
            std::lock_guard lock(mu_);
            if (st_.win.get() == self) st_.win.reset();
            // The tabs go with the window; the files stay in the history folder.
            std::vector<resultRef>().swap(st_.items);
        }
        // The warm event is posted through the gate rather than called from here, and the gate
        // drops it once the App is gone.
        gate->Post([warm] { warm(WarmEvent::WindowClosed); });
    };
    {
        // The window is stored before Start so that page calls made while it starts find it. On
        // failure it is removed only if no other window took its place.
        std::lock_guard lock(mu_);
        st_.win = win;
    }
    if (!win->Start()) {
        std::lock_guard lock(mu_);
        if (st_.win == win) st_.win.reset();
        return;
    }
    // The engine hears WindowOpened only after a successful start.
    d_.warm(WarmEvent::WindowOpened);
}

void ResultsWindow::Close() {
    if (auto win = window()) win->Close();
}

std::vector<resultRef> ResultsWindow::Items() {
    std::lock_guard lock(mu_);
    return st_.items;
}

std::pair<resultRef, bool> ResultsWindow::Find(int64_t id) {
    std::lock_guard lock(mu_);
    auto r = findResult(st_, id);
    return {r.value_or(resultRef{}), r.has_value()};
}

// Items takes a copy, so no lock is held while the JSON is built.
WebJson ResultsWindow::webItems() {
    WebJson list = WebJson::array();
    for (const resultRef& r : Items()) list.push_back(toWebItem(r, d_.web));
    return list;
}

// The answer is "saved", "canceled" (the dialog returned an empty path) or "error" (the ID is gone
// or the copy failed). The dialog runs without the lock held.
std::string ResultsWindow::save(int64_t id) {
    auto [r, found] = Find(id);
    if (!found) return "error";
    std::vector<platform::FileFilter> filters;
    std::string ext;
    if (r.Video) {
        filters = {{"Video (*.mp4)", "*.mp4"}, {"All files (*.*)", "*.*"}};
        ext = "mp4";
    } else {
        filters = {{"PNG (*.png)", "*.png"}, {"All files (*.*)", "*.*"}};
        ext = "png";
    }
    const std::string chosen =
        d_.backend.fileDialogs().SaveFileDialog(t("results.save"), baseName(r.Path), ext, filters);
    if (chosen.empty()) return "canceled";
    return CopyFileTo(utf8ToPath(r.Path), utf8ToPath(chosen)) ? "saved" : "error";
}

std::string ResultsWindow::copy(int64_t id) {
    auto [r, found] = Find(id);
    if (!found) return "error";
    Status st;
    // A video goes onto the clipboard as a file; a picture is loaded and copied as pixels.
    if (r.Video) {
        st = d_.backend.clipboard().CopyFile(utf8ToPath(r.Path));
    } else if (auto image = LoadImage(utf8ToPath(r.Path))) {
        st = d_.backend.clipboard().CopyImage(*image);
    } else {
        st = Error{"load failed"};
    }
    return st ? "copied" : "error";
}

namespace {

// Which destination the user agreed to: a changed kind, folder or address
// asks again.
std::string confirmedKey(const publishTarget& t) { return t.kind + "\n" + PublishPlace(t); }

}  // namespace

// {"available": a usable destination is set up, "place": the host or folder
// the first publish names, "confirmed": the user agreed to it already}.
WebJson ResultsWindow::publishInfo() {
    // A destination is available only when a kind is set and it passes validation. Otherwise place
    // is empty.
    const publishTarget t = PublishTargetOf(d_.cfg.Get());
    const bool available = !t.kind.empty() && ValidatePublishTarget(t).ok();
    WebJson j = WebJson::object();
    j["available"] = available;
    j["place"] = available ? PublishPlace(t) : "";
    std::lock_guard lock(mu_);
    // Confirmation holds only while the key matches the one stored by the last publish. Changing
    // the folder from A to B, for example, makes the keys differ.
    j["confirmed"] = available && pubConfirmed_ == confirmedKey(t);
    return j;
}

// The page calls this once the user has agreed to the destination; the
// upload runs as a task that pushes its percent (mivraPublishProgress) and
// its end (mivraPublishDone: {"id", "ok", "error"}); the link goes onto the
// clipboard as text.
std::string ResultsWindow::publish(int64_t id) {
    auto [r, found] = Find(id);
    if (!found) return "error";
    const publishTarget target = PublishTargetOf(d_.cfg.Get());
    // The target is checked again, because the settings may have changed since publishInfo.
    if (target.kind.empty() || !ValidatePublishTarget(target)) return "error";
    std::shared_ptr<WebWindow> win;
    {
        std::lock_guard lock(mu_);
        // Only one publish runs at a time. IDs start at 1, so 0 means none is running.
        if (pubID_ != 0) return "busy";
        pubID_ = id;
        // The destination counts as agreed from the moment the publish starts, even if it later
        // fails.
        pubConfirmed_ = confirmedKey(target);
        win = st_.win;
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto work = [this, r = r, target, win, cancel] {
        publishServices services{d_.httpSend, d_.secrets, nullptr};
        publishProgress progress;
        progress.cancelled = [cancel] { return cancel->load(); };
        progress.onPercent = [win, id = r.ID](int percent) {
            if (win) win->Eval(PushScript("mivraPublishProgress", WebJson{{"id", id}, {"percent", percent}}));
        };
        auto link = PublishFile(target, utf8ToPath(r.Path), services, progress);
        // A link that cannot be put on the clipboard also counts as a failure, and that error's
        // text is reported.
        Status copied = link ? d_.backend.clipboard().CopyText(*link) : Status(link.error());
        WebJson done{{"id", r.ID}, {"ok", copied.ok()}, {"error", ""}};
        if (!copied) done["error"] = PublishErrorText(d_.cfg.Get().Language, copied.error().text);
        {
            std::lock_guard lock(mu_);
            // The busy mark is cleared before mivraPublishDone is pushed, so the page can start
            // another publish as soon as it hears the end.
            pubID_ = 0;
        }
        if (win) win->Eval(PushScript("mivraPublishDone", done));
    };
    // The cancel hook sets the flag that PublishFile reads through progress.cancelled. If the
    // runner refuses the task, the busy mark is undone.
    if (!d_.tasks.Run(std::move(work), [cancel] { *cancel = true; })) {
        std::lock_guard lock(mu_);
        pubID_ = 0;
        return "error";
    }
    return "started";
}

std::string ResultsWindow::startTransform(int64_t id, const VideoEdit& edit) {
    auto [r, found] = Find(id);
    if (!found || !r.Video) return "error";
    std::shared_ptr<WebWindow> win;
    auto cancel = std::make_shared<EditCancel>();
    {
        std::lock_guard lock(mu_);
        // After StopEdits, every new edit is refused.
        if (st_.xfRefused) return "error";
        if (st_.xfID != 0) return "busy";
        st_.xfID = id;
        st_.xfCancel = cancel;
        win = st_.win;
    }
    // Counted until the task ends, so that the end of the session waits for
    // the edited file to be complete rather than leaving its temporary behind.
    ++editing_;
    auto work = [this, r = r, edit, win, cancel] {
        bool ok = false;
        std::filesystem::path out;
        // The edit is written to a new path in the history folder. Without such a path, the edit
        // fails without running.
        if (auto path = NewEditPath(d_.folders.history())) {
            out = *path;
            const Settings s = d_.cfg.Get();
            // An injected editVideo replaces EditVideo. Both get the same cancel object that the
            // quit hook uses.
            Status st = d_.editVideo ? d_.editVideo(s.FFmpegPath, r.Path, pathToUtf8(out), edit, s, *cancel)
                                     : EditVideo(*d_.ffmpeg, s.FFmpegPath, r.Path, pathToUtf8(out), edit, s,
                                                 d_.startProcess, cancel.get());
            ok = st.ok();
        }
        {
            std::lock_guard lock(mu_);
            if (ok) {
                // On success, the item points at the edited file, so later saves, copies and
                // pushes use it.
                for (resultRef& item : st_.items) {
                    if (item.ID == r.ID) item.Path = pathToUtf8(out);
                }
            }
            st_.xfID = 0;
            st_.xfCancel.reset();
        }
        if (win) win->Eval(PushScript("mivraTransformDone", transformReport(r.ID, ok, out, d_.web)));
        // The counter drops only after the report, which is the task's last use of the window.
        --editing_;
    };
    // Quitting kills the edit's FFmpeg; the task then ends at once.
    if (!d_.tasks.Run(std::move(work), [cancel] { cancel->Cancel(); })) {
        // The runner refused the task: the count and the busy state are undone.
        --editing_;
        std::lock_guard lock(mu_);
        st_.xfID = 0;
        st_.xfCancel.reset();
        return "error";
    }
    return "started";
}

markupUploads ResultsWindow::markupHandler() {
    markupProgram p;
    // A picture is served only while a window is open, and only for a listed item that is not a
    // video.
    p.picture = [this](int64_t id) -> std::optional<std::filesystem::path> {
        std::lock_guard lock(mu_);
        auto r = st_.win ? findResult(st_, id) : std::nullopt;
        if (!r || r->Video) return std::nullopt;
        return utf8ToPath(r->Path);
    };
    p.historyDir = [this] { return HistoryDir(d_.folders.history()); };
    p.toClipboard = [this](const RgbaImage& image) { return d_.backend.clipboard().CopyImage(image); };
    // The markup result replaces the item's file for every entry with that ID.
    p.switchTo = [this](int64_t id, const std::filesystem::path& path) {
        std::lock_guard lock(mu_);
        for (resultRef& item : st_.items) {
            if (item.ID == id) item.Path = pathToUtf8(path);
        }
    };
    p.text = [this](std::string_view key) { return t(key); };
    return MakeMarkupUploads(std::move(p), d_.web);
}

// The strip is told to the page when made; a file without one (no index of
// key frames, FFmpeg failing) is told nothing, and its pane stays as it is.
std::string ResultsWindow::startPreviews(int64_t id) {
    auto [r, found] = Find(id);
    // Previews need a listed video and a preview cache.
    if (!found || !r.Video || !d_.previews) return "error";
    std::shared_ptr<WebWindow> win = window();
    // Quitting stops the strip (the cache is closed first) and waits for
    // this task before the window's owner goes.
    const bool started = d_.tasks.Run([this, r = r, win] {
        const Settings s = d_.cfg.Get();
        auto strip = d_.previews->Make(*d_.ffmpeg, s.FFmpegPath, r.Path, d_.startProcess);
        if (strip && win) {
            WebJson j = WebJson::object();
            j["id"] = r.ID;
            j["src"] = d_.web.mediaURL(utf8ToPath(r.Path));
            j["times"] = strip->times;
            j["url"] = d_.web.previewURL(strip->key);
            win->Eval(PushScript("mivraPreviews", j));
        }
    });
    return started ? "started" : "error";
}

// The refusal is set under the lock before the cancel is called. This way, an edit cannot start
// between the two steps. The cancel runs outside the lock.
void ResultsWindow::StopEdits() {
    std::shared_ptr<EditCancel> cancel;
    {
        std::lock_guard lock(mu_);
        st_.xfRefused = true;
        cancel = st_.xfCancel;
    }
    if (cancel) cancel->Cancel();
}

// null when nothing is listed (no dialog), else "saved", "canceled" or "error".
WebJson ResultsWindow::saveAllDialog() {
    std::vector<std::filesystem::path> paths;
    {
        std::lock_guard lock(mu_);
        for (const resultRef& r : st_.items) paths.push_back(utf8ToPath(r.Path));
    }
    // With nothing listed, JSON null is returned and no dialog is shown.
    if (paths.empty()) return nullptr;
    const std::string chosen = d_.backend.fileDialogs().SaveFileDialog(
        t("results.saveAll"), "Mivra_" + Timestamp() + ".zip", "zip", {{"Zip (*.zip)", "*.zip"}});
    if (chosen.empty()) return "canceled";
    return ZipFiles(paths, utf8ToPath(chosen)) ? "saved" : "error";
}

}  // namespace mivra
