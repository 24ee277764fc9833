// Taking a marked-up picture from the results page: the checks an upload
// passes, the new history file it becomes and the answer the page gets.
// What it needs of the program comes in as functions, so that the route can
// be driven against the real server without the rest of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"
#include "core/result.h"
#include "web/server.h"

namespace mivra {

struct markupProgram {
    // The file of the open picture item `id`; nothing for an unknown or
    // closed item, a video, or while the results window is closed.
    std::function<std::optional<std::filesystem::path>(int64_t id)> picture;
    // The folder the new file goes in.
    std::function<Result<std::filesystem::path>()> historyDir;
    // Puts the new picture on the clipboard as a screenshot is.
    std::function<Status(const RgbaImage&)> toClipboard;
    // The item now stands for the new file, as after a video edit.
    std::function<void(int64_t id, const std::filesystem::path&)> switchTo;
    // The user's words for a text key.
    std::function<std::string(std::string_view key)> text;
};

// The uploads route's handler. An accepted picture, once it decodes, is
// written with only the chunks that make its pixels (no text, time or
// profile of the upload reaches the file) as a new file beside the history's others named after the original with
// "_marked"; the page gets {"id", "name", "url"}. A refusal writes nothing
// and answers {"error": <the user's words>} with a 4xx or 5xx status.
markupUploads MakeMarkupUploads(markupProgram program, const webServer& web);

}  // namespace mivra
