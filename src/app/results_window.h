// The results window's native half: the list of results it shows as tabs,
// the JSON the page receives, and the state shared between the UI thread,
// the window's binding thread and the transformation task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/video_edit.h"
#include "web/bindings_json.h"

namespace mivra {

class WebWindow;
class webServer;

struct resultRef {
    int64_t ID = 0;
    std::string Path;
    bool Video = false;

    bool operator==(const resultRef&) const = default;
};

// Guarded by App's `mu`.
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

}  // namespace mivra
