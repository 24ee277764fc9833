// The loopback web server behind the program's windows. It serves the pages
// built into the executable, the media files of the history folder and the
// application icon, so that a web-view reaches each through an ordinary
// http:// address it can load, seek in and cache-control. It knows nothing of
// the application: pages get their data through native bindings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "web/http_server.h"

namespace mivra {

// What the program answers to an upload: an HTTP status and a JSON text.
struct uploadAnswer {
    int status = 200;
    std::string json;
};

// The program's side of the pictures a marked-up tab sends back, as the
// body of POST <root>/markup/<item id>.
struct markupUploads {
    // The largest body taken for item `id`; 0 when it takes none (it is no
    // open picture), and then its body is never read.
    std::function<uint64_t(int64_t id)> limit;
    // The answer for item `id`; `body` is missing when it was not read,
    // being over the limit or for an item that takes none.
    std::function<uploadAnswer(int64_t id, std::optional<std::string_view> body)> take;
};

// Where the server finds the uploads' handler; calls into it are one at a
// time, and Set waits for one under way to finish.
class markupUploadSlot {
public:
    void Set(markupUploads handler) {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
    }
    uint64_t Limit(int64_t id) {
        std::lock_guard lock(mu_);
        return handler_.limit ? handler_.limit(id) : 0;
    }
    std::optional<uploadAnswer> Take(int64_t id, std::optional<std::string_view> body) {
        std::lock_guard lock(mu_);
        if (!handler_.take) return std::nullopt;
        return handler_.take(id, body);
    }

private:
    std::mutex mu_;
    markupUploads handler_;
};

// Created by startWebServer and never changed afterwards, so safe to read
// from any thread. Destroying it stops the server.
class webServer {
public:
    const std::string addr;      // "127.0.0.1:" and the port the system chose
    const std::string iconPath;  // the application icon file (UTF-8); may be empty
    // A random path segment of this run that every address begins with:
    // anyone else on the machine can reach the port, but without it every
    // request is "not found".
    const std::string secret;

    // "http://" + addr + "/" + secret: the root every page address lies below.
    std::string baseURL() const { return "http://" + addr + "/" + secret; }
    std::string resultsURL() const { return baseURL() + "/results"; }
    std::string settingsURL() const { return baseURL() + "/settings"; }
    std::string aboutURL() const { return baseURL() + "/about"; }
    std::string appIconURL() const { return baseURL() + "/appicon"; }
    // The address of the history file with the base name of `path`, escaped
    // as one path segment; it resolves only for a file of that name directly
    // in the history folder.
    std::string mediaURL(const std::filesystem::path& path) const;
    // The folder address of the seek-bar pictures cached under `key`;
    // picture n is that plus "<n>.jpg".
    std::string previewURL(const std::string& key) const;
    // Whether `url` is an address of this server below its secret root: the
    // only documents that may drive the program through its bindings.
    bool IsOwnURL(std::string_view url) const;
    // Who takes the marked pictures; until set (and after an empty set),
    // the route answers "not found".
    void SetMarkupUploads(markupUploads handler) { uploads_->Set(std::move(handler)); }

    webServer(std::string addr, std::string iconPath, std::string secret, std::unique_ptr<http::HttpServer> server,
              std::shared_ptr<markupUploadSlot> uploads = std::make_shared<markupUploadSlot>())
        : addr(std::move(addr)),
          iconPath(std::move(iconPath)),
          secret(std::move(secret)),
          uploads_(std::move(uploads)),
          server_(std::move(server)) {}

private:
    std::shared_ptr<markupUploadSlot> uploads_;
    std::unique_ptr<http::HttpServer> server_;
};

// Listens on 127.0.0.1 at a port the system chooses and serves, below
// "/" + secret, /results, /settings, /about, /static/ (the built-in page
// set), /hist/ (historyDir, when known), /prev/ (the JPEG pictures below
// previewsDir, when given), /appicon (when iconPath is not empty) and the
// uploads of marked pictures, POST /markup/<id> (see markupUploads);
// anything not below the secret is 404. The secret is 128 random bits drawn
// anew at every start. Only requests whose Host names this server's own
// loopback address are answered: any other web site open in the user's
// browser could otherwise read the history through a host name it points
// at 127.0.0.1.
Result<std::unique_ptr<webServer>> startWebServer(const std::string& iconPath,
                                                  const std::optional<std::filesystem::path>& historyDir,
                                                  http::serverTimeouts timeouts = {},
                                                  const std::optional<std::filesystem::path>& previewsDir = {});

}  // namespace mivra
