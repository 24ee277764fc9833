// The results window's native half: the list of results it shows as tabs,
// the JSON the page receives, and the window itself with its bindings and
// the work they start (saving, copying, publishing, editing, seek-bar strips,
// marked-up pictures).
//
// Threading: Add, Open and Close run on the UI thread. The page's bindings
// and the window's end (OnClosed, which posts the engine's release back
// through the UiGate) run on the window's binding thread; publishing, the
// edit and the seek-bar strips run as tasks of the TaskRunner; marked-up
// pictures arrive on a server thread. Items, Find, EditRunning and StopEdits
// may be called from any thread. `mu_` guards the list with its open window
// and its edit under way, the publish under way and the confirmed
// destination; it is never held around a call into a window, a dialog, the
// clipboard or a task.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui_gate.h"
#include "core/config.h"
#include "core/engine_warm_up.h"
#include "core/ffmpeg.h"
#include "core/result.h"
#include "core/seek_previews.h"
#include "core/task_runner.h"
#include "core/video_edit.h"
#include "platform/backend.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "web/bindings_json.h"

namespace mivra {

class WebWindow;
class webServer;
struct markupUploads;

struct resultRef {
    int64_t ID = 0;
    std::string Path;
    bool Video = false;

    bool operator==(const resultRef&) const = default;
};

// Guarded by ResultsWindow's mutex.
struct resultsState {
    std::vector<resultRef> items;          // oldest first, at most kMaxResults
    int64_t nextID = 0;                    // never reset: IDs stay unique for the process's life
    int64_t xfID = 0;                      // the result being transformed; 0 when none
    std::shared_ptr<EditCancel> xfCancel;  // stops that transformation; null when none
    bool xfRefused = false;                // set at quit: no transformation starts any more
    std::shared_ptr<WebWindow> win;        // the open results window, if any
};

inline constexpr size_t kMaxResults = 64;

// Appends a result, dropping the oldest ones beyond kMaxResults; the new ID.
int64_t appendResult(resultsState& st, const std::string& path, bool video);

// A copy of the result with that ID, if listed.
std::optional<resultRef> findResult(const resultsState& st, int64_t id);

// The page's view of one result: {"id", "name", "video", "url"} in that order.
WebJson toWebItem(const resultRef& r, const webServer& web);

// The end of a transformation as the page hears it, keys in alphabetical
// order; name and url only on success.
WebJson transformReport(int64_t id, bool ok, const std::filesystem::path& newPath, const webServer& web);

// The page's edit request; unknown keys are ignored.
Status DecodeRecord(const WebJson& object, VideoEdit& out);

// Markup mode's remembered choices as the page sends and gets them.
struct markupChoices {
    std::string color;
    int64_t width = 0;
    int64_t size = 0;
};
Status DecodeRecord(const WebJson& object, markupChoices& out);
void to_json(WebJson& j, const markupChoices& v);

class ResultsWindow {
public:
    // What the window uses of the program; everything referred to outlives it.
    struct Deps {
        platform::Backend& backend;
        webServer& web;  // the markup uploads route is this window's while it lives
        Config& cfg;
        TaskRunner& tasks;
        PreviewCache* previews = nullptr;  // null: no seek-bar strips
        platform::UserFolders folders;     // the history folder's
        std::string appIconPath;
        std::shared_ptr<UiGate> gate;
        // Starts or lets go of the web engine (UI thread).
        std::function<void(WarmEvent)> warm;
        // Edits a video; without one EditVideo runs `ffmpeg`'s FFmpeg through startProcess.
        std::function<Status(const std::string& ffmpegPath, const std::string& src, const std::string& dst,
                             const VideoEdit& e, const Settings& s, EditCancel& cancel)>
            editVideo;
        std::shared_ptr<FFmpegProvider> ffmpeg;
        platform::ProcessStarter startProcess;
        platform::HttpSender httpSend;
        std::shared_ptr<platform::SecretStore> secrets;
    };

    // Takes the markup uploads route of the web server.
    explicit ResultsWindow(Deps deps);
    // Gives the route back, waiting for an upload under way, and retires a
    // window still open.
    ~ResultsWindow();
    ResultsWindow(const ResultsWindow&) = delete;
    ResultsWindow& operator=(const ResultsWindow&) = delete;

    // A new capture: listed, and shown in the window, which opens if needed.
    void Add(const std::string& path, bool video);
    // Opens the window; blocks until it has started or failed.
    void Open();
    // Closes the window without asking the page.
    void Close();

    // A copy of the results, oldest first.
    std::vector<resultRef> Items();
    // A copy of the result with that ID; found is false when it is not listed.
    std::pair<resultRef, bool> Find(int64_t id);
    // An edit is under way: the end of the session waits for its file.
    bool EditRunning() const { return editing_.load() > 0; }
    // Kills the running edit's FFmpeg, whose task then ends at once leaving
    // no file behind, and refuses new ones (quitting).
    void StopEdits();

private:
    // The bindings' answers (the window's binding thread).
    std::string save(int64_t id);
    std::string copy(int64_t id);
    std::string publish(int64_t id);
    WebJson publishInfo();
    std::string startTransform(int64_t id, const VideoEdit& edit);
    std::string startPreviews(int64_t id);
    WebJson saveAllDialog();
    WebJson webItems();
    // Takes the marked pictures the page uploads (a server thread).
    markupUploads markupHandler();

    std::string t(std::string_view key) const;
    std::shared_ptr<WebWindow> window();

    Deps d_;

    std::mutex mu_;  // guards st_ and the two below
    resultsState st_;
    int64_t pubID_ = 0;  // the result being published; 0 when none
    // The destination the user agreed to publish to, in this session.
    std::string pubConfirmed_;
    // Edits handed to their task and not yet finished.
    std::atomic<int> editing_{0};
};

}  // namespace mivra
