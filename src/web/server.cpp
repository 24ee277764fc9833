#include "web/server.h"

#include <array>
#include <charconv>
#include <vector>

#include "core/utf8_path.h"
#include "platform/random_bytes.h"
#include "web/disk_folder.h"
#include "web/embedded_set.h"
#include "web/file_server.h"
#include "web/url_path.h"

namespace mivra {
namespace {

using http::Request;
using http::Response;

// The build lists the files of the page folder, '|'-separated, in
// MIVRA_WEB_PAGES; they are built in with the prefix "web/".
std::vector<std::string> builtInPageNames() {
    std::vector<std::string> names;
    std::string_view all = MIVRA_WEB_PAGES;
    while (!all.empty()) {
        size_t bar = all.find('|');
        if (bar != 0) names.emplace_back(all.substr(0, bar));
        if (bar == std::string_view::npos) break;
        all.remove_prefix(bar + 1);
    }
    return names;
}

// A page, read whole from the set and sent as HTML.
void serveAsset(Response& res, const http::fileSet& files, const std::string& name) {
    auto opened = files.open(name);
    auto* file = std::get_if<http::openedFile>(&opened);
    Result<std::string> bytes = Error{"not found"};
    if (file && file->content) bytes = http::readSlice({file->content, 0, file->info.size});
    if (!bytes) return http::writeError(res, 404, "not found");
    res.status = 200;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body = {std::move(bytes).value()};
}

// Media change under the same name (a transformed video), so nothing of
// /hist/ may be kept by the web-view's cache.
http::Handler noCache(http::Handler inner) {
    return [inner = std::move(inner)](const Request& req, Response& res) {
        res.setHeader("Cache-Control", "no-store");
        inner(req, res);
    };
}

// The history folder is the user's to write into, and anything may land
// there: a page or a picture with script in it, served below the secret,
// would be a document of ours. So only the kinds of file the program writes
// there are served, each as its own type and never sniffed as another, and
// whatever a browser might still show as a document (a folder listing, a
// file opened on its own) runs no script and frames nothing.
bool isHistoryMediaName(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
    std::string_view ext = name.substr(dot);
    return http::equalsIgnoreCase(ext, ".png") || http::equalsIgnoreCase(ext, ".mp4") ||
           http::equalsIgnoreCase(ext, ".zip");
}

class historyMedia : public http::fileSet {
public:
    explicit historyMedia(std::filesystem::path root) : folder_(std::move(root)) {}

    std::variant<http::openedFile, http::fileFailure> open(std::string_view name) const override {
        auto opened = folder_.open(name);
        if (auto* file = std::get_if<http::openedFile>(&opened);
            file && !file->info.isDir && !isHistoryMediaName(name)) {
            return http::fileFailure::notFound;
        }
        return opened;
    }

    std::variant<std::vector<http::dirEntry>, http::fileFailure> list(std::string_view name) const override {
        auto listed = folder_.list(name);
        if (auto* entries = std::get_if<std::vector<http::dirEntry>>(&listed)) {
            std::erase_if(*entries, [](const http::dirEntry& e) { return !e.isDir && !isHistoryMediaName(e.name); });
        }
        return listed;
    }

private:
    http::diskFolder folder_;
};

// The seek-bar pictures the program itself made: only the pictures, never a
// listing of the cache.
class previewPictures : public http::fileSet {
public:
    explicit previewPictures(std::filesystem::path root) : folder_(std::move(root)) {}

    std::variant<http::openedFile, http::fileFailure> open(std::string_view name) const override {
        if (!name.ends_with(".jpg")) return http::fileFailure::notFound;
        auto opened = folder_.open(name);
        if (auto* file = std::get_if<http::openedFile>(&opened); file && file->info.isDir) {
            return http::fileFailure::notFound;
        }
        return opened;
    }

    std::variant<std::vector<http::dirEntry>, http::fileFailure> list(std::string_view) const override {
        return http::fileFailure::notFound;
    }

private:
    http::diskFolder folder_;
};

http::Handler inertDocuments(http::Handler inner) {
    return [inner = std::move(inner)](const Request& req, Response& res) {
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("Content-Security-Policy", "default-src 'none'; sandbox; frame-ancestors 'none'");
        inner(req, res);
    };
}

// `root` is the secret segment every address lies below ("/" + secret).
void redirect(const Request& req, Response& res, const std::string& root, const std::string& path) {
    std::string location = root + http::escapePath(path);
    if (!req.query.empty()) location += "?" + req.query;
    http::writeRedirect(req, res, 301, location);
}

// The item of an upload address below the root, "/markup/<decimal id>";
// nothing for any other path.
std::optional<int64_t> markupItem(std::string_view path) {
    constexpr std::string_view kPrefix = "/markup/";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    std::string_view digits = path.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 18 || digits[0] == '0') return std::nullopt;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

void writeJson(Response& res, const uploadAnswer& answer) {
    res.status = answer.status;
    res.setHeader("Content-Type", "application/json");
    res.setHeader("Cache-Control", "no-store");
    res.body = {answer.json};
}

class routes {
public:
    routes(uint16_t port, const std::string& secret, std::unique_ptr<http::embeddedSet> pages,
           const std::optional<std::filesystem::path>& history, const std::string& iconPath,
           const std::optional<std::filesystem::path>& previews, std::shared_ptr<markupUploadSlot> uploads)
        : ownHosts_{"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)},
          root_("/" + secret),
          pages_(std::move(pages)),
          icon_(utf8ToPath(iconPath)),
          uploads_(std::move(uploads)) {
        if (history) history_.emplace(*history);
        histHandler_ = noCache(inertDocuments([this](const Request& req, Response& res) {
            http::serveFiles(*history_, req, req.path.substr(std::string_view("/hist").size()), res);
        }));
        if (previews) previews_.emplace(*previews);
        // A strip's folder is named by its file's identity and never changes.
        prevHandler_ = inertDocuments([this](const Request& req, Response& res) {
            http::serveFiles(*previews_, req, req.path.substr(std::string_view("/prev").size()), res);
        });
    }

    // The request line alone decides most requests of other local users,
    // who may reach the port but do not know the secret: they are answered
    // before any header of theirs is read.
    bool admit(const Request& line, Response& res) const {
        if (!line.host.empty() && !isOwnHost(line.host)) {
            http::writeError(res, 403, "403 Forbidden");
            return false;
        }
        if (!belowRoot(line.rawPath) || !belowRoot(line.path)) {
            notFound(res);
            return false;
        }
        return true;
    }

    // An upload's body is read only for an item that takes one, and only
    // up to that item's limit; no other request has its body read.
    uint64_t bodyLimit(const Request& req) const {
        if (req.method != "POST" || !isOwnHost(req.host) || !belowRoot(req.rawPath)) return 0;
        auto id = markupItem(std::string_view(req.rawPath).substr(root_.size()));
        return id ? uploads_->Limit(*id) : 0;
    }

    void handle(const Request& outer, Response& res) const {
        if (!isOwnHost(outer.host)) return http::writeError(res, 403, "403 Forbidden");
        // Everything lies below the secret root; without it the answer is the
        // same whatever was asked, so nothing tells what exists.
        if (!belowRoot(outer.rawPath) || !belowRoot(outer.path)) return notFound(res);
        // Before the request is copied below: its body may be a whole picture.
        if (auto id = markupItem(std::string_view(outer.rawPath).substr(root_.size()))) {
            if (outer.method != "POST") {
                res.setHeader("Allow", "POST");
                return http::writeError(res, 405, "405 Method Not Allowed");
            }
            // A body left unread was over the limit; one that never came is empty.
            std::optional<std::string_view> body;
            const std::string length = outer.header("Content-Length");
            if (outer.bodyRead || length.empty() || length.find_first_not_of('0') == std::string::npos) {
                body = outer.body;
            }
            auto answer = uploads_->Take(*id, body);
            if (!answer) return notFound(res);
            return writeJson(res, *answer);
        }
        Request req = outer;
        req.rawPath.erase(0, root_.size());
        req.path.erase(0, root_.size());
        const std::string& p = req.path;
        if (req.method != "CONNECT") {
            if (std::string clean = http::cleanPath(p); clean != p) return redirect(req, res, root_, clean);
        }
        if (p == "/results") return serveAsset(res, *pages_, "results.html");
        if (p == "/settings") return serveAsset(res, *pages_, "settings.html");
        if (p == "/about") return serveAsset(res, *pages_, "about.html");
        if (p == "/appicon" && !icon_.empty()) {
            res.setHeader("Content-Type", "image/x-icon");
            return http::serveFile(icon_, req, res);
        }
        if (p.starts_with("/static/")) {
            if (!rawHasPrefix(req, "/static/")) return notFound(res);
            return http::serveFiles(*pages_, req, p.substr(std::string_view("/static").size()), res);
        }
        if (history_ && p.starts_with("/hist/")) {
            if (!rawHasPrefix(req, "/hist/")) return notFound(res);
            return histHandler_(req, res);
        }
        if (previews_ && p.starts_with("/prev/")) {
            if (!rawHasPrefix(req, "/prev/")) return notFound(res);
            return prevHandler_(req, res);
        }
        // A folder route named without its final slash.
        if (p == "/static" || (history_ && p == "/hist")) return redirect(req, res, root_, p + "/");
        notFound(res);
    }

private:
    bool isOwnHost(std::string_view host) const {
        return http::equalsIgnoreCase(host, ownHosts_[0]) || http::equalsIgnoreCase(host, ownHosts_[1]);
    }

    bool belowRoot(std::string_view path) const {
        return path.size() > root_.size() && path.starts_with(root_) && path[root_.size()] == '/';
    }

    // The prefix is removed from the path both as sent and as decoded; a
    // prefix that only appears after decoding ("/hist%2Fx") is no match.
    static bool rawHasPrefix(const Request& req, std::string_view prefix) { return req.rawPath.starts_with(prefix); }

    static void notFound(Response& res) { http::writeError(res, 404, "404 page not found"); }

    const std::string ownHosts_[2];
    const std::string root_;
    std::unique_ptr<http::embeddedSet> pages_;
    std::optional<historyMedia> history_;
    std::optional<previewPictures> previews_;
    std::filesystem::path icon_;
    std::shared_ptr<markupUploadSlot> uploads_;
    http::Handler histHandler_;
    http::Handler prevHandler_;
};

}  // namespace

std::string webServer::mediaURL(const std::filesystem::path& path) const {
    std::filesystem::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return baseURL() + "/hist/" + http::escapeSegment(pathToUtf8(name));
}

std::string webServer::previewURL(const std::string& key) const {
    return baseURL() + "/prev/" + http::escapeSegment(key) + "/";
}

bool webServer::IsOwnURL(std::string_view url) const {
    std::string root = baseURL() + "/";
    return url.starts_with(root);
}

Result<std::unique_ptr<webServer>> startWebServer(const std::string& iconPath,
                                                  const std::optional<std::filesystem::path>& historyDir,
                                                  http::serverTimeouts timeouts,
                                                  const std::optional<std::filesystem::path>& previewsDir) {
    auto server = http::HttpServer::Listen(timeouts);
    if (!server) return server.error();
    auto pages = http::embeddedSet::Load("web/", builtInPageNames());
    if (!pages) return pages.error();
    std::array<uint8_t, 16> bits;
    if (Status s = net::RandomBytes(bits); !s) return s.error();
    std::string secret;
    for (uint8_t b : bits) {
        static const char kHex[] = "0123456789abcdef";
        secret += {kHex[b >> 4], kHex[b & 15]};
    }
    uint16_t port = (*server)->Port();
    auto uploads = std::make_shared<markupUploadSlot>();
    auto r =
        std::make_shared<routes>(port, secret, std::move(pages).value(), historyDir, iconPath, previewsDir, uploads);
    (*server)->Serve([r](const Request& req, Response& res) { r->handle(req, res); },
                     [r](const Request& line, Response& res) { return r->admit(line, res); },
                     [r](const Request& head) { return r->bodyLimit(head); });
    return std::make_unique<webServer>("127.0.0.1:" + std::to_string(port), iconPath, std::move(secret),
                                       std::move(server).value(), std::move(uploads));
}

}  // namespace mivra
