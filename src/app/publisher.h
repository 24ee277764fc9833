// Publishing one file to the destination of the settings: copied into a
// folder under a free name, or uploaded over HTTPS with the token from the
// credential store. Runs on whatever thread calls it (a background task).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/publish.h"
#include "core/result.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace mivra {

// The name the upload token is kept under in the credential store.
inline constexpr std::string_view kPublishTokenName = "publish-token";

struct publishServices {
    platform::HttpSender send;                       // without one an upload fails
    std::shared_ptr<platform::SecretStore> secrets;  // without one no token is found
    std::function<uint64_t()> random;                // the multipart boundary's letters
};

struct publishProgress {
    // Whole percent of the file sent, now and then, rising.
    std::function<void(int percent)> onPercent;
    std::function<bool()> cancelled;
};

// The link of the published file. Errors beyond the destination's own
// (ValidatePublishTarget, "no destination"): a folder's "folder not found",
// "folder not writable", "disk full", "copy failed"; an upload's "token
// missing", "HTTP <status>" for an answer other than 2xx, the client's
// errors ("timed out", "https required", "answer too large", ...) and
// ExtractLink's. A copy that fails leaves no partial file behind.
Result<std::string> PublishFile(const publishTarget& target, const std::filesystem::path& file,
                                const publishServices& services, const publishProgress& progress = {});

// The user's text for a failed publish (the results window's and the
// settings window's test), in `language`.
std::string PublishErrorText(const std::string& language, const std::string& error);

}  // namespace mivra
