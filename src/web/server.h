// The loopback web server behind the program's windows. It serves the pages
// built into the executable, the media files of the history folder and the
// application icon, so that a web-view reaches each through an ordinary
// http:// address it can load, seek in and cache-control. It knows nothing of
// the application: pages get their data through native bindings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "web/http_server.h"

namespace mivra {

// Created by startWebServer and never changed afterwards, so safe to read
// from any thread. Destroying it stops the server.
class webServer {
public:
    const std::string addr;      // "127.0.0.1:" and the port the system chose
    const std::string iconPath;  // the application icon file (UTF-8); may be empty

    std::string resultsURL() const { return "http://" + addr + "/results"; }
    std::string settingsURL() const { return "http://" + addr + "/settings"; }
    std::string aboutURL() const { return "http://" + addr + "/about"; }
    std::string appIconURL() const { return "http://" + addr + "/appicon"; }
    // The address of the history file with the base name of `path`, escaped
    // as one path segment; it resolves only for a file of that name directly
    // in the history folder.
    std::string mediaURL(const std::filesystem::path& path) const;

    webServer(std::string addr, std::string iconPath, std::unique_ptr<http::HttpServer> server)
        : addr(std::move(addr)), iconPath(std::move(iconPath)), server_(std::move(server)) {}

private:
    std::unique_ptr<http::HttpServer> server_;
};

// Listens on 127.0.0.1 at a port the system chooses and serves /results,
// /settings, /about, /static/ (the built-in page set), /hist/ (historyDir,
// when known) and /appicon (when iconPath is not empty). Only requests whose
// Host names this server's own loopback address are answered: any other web
// site open in the user's browser could otherwise read the history through a
// host name it points at 127.0.0.1.
Result<std::unique_ptr<webServer>> startWebServer(const std::string& iconPath,
                                                  const std::optional<std::filesystem::path>& historyDir,
                                                  http::serverTimeouts timeouts = {});

}  // namespace mivra
