/*
 * Answers requests for paths in a fileSet. serveFiles roots and cleans the path and hands it to
 * serveFrom. serveFrom redirects to canonical forms: a trailing slash for folders, none for files,
 * and "./" in place of an explicit index.html. It then serves a folder through its index.html or
 * an HTML listing, or serves a file through serveContent. serveContent applies the conditional
 * headers in HTTP's order and picks a Content-Type from the extension or by sniffing. It answers
 * with the whole file, one range or a multipart body, always as FileSlices that reference the
 * opened content rather than copies of it.
 */
#include "web/file_server.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "core/utf8_path.h"
#include "web/byte_ranges.h"
#include "web/disk_folder.h"
#include "web/http_date.h"
#include "web/mime_types.h"
#include "web/url_path.h"

namespace mivra::http {
namespace {

using std::chrono::sys_seconds;
using modTime = std::optional<sys_seconds>;

// none means the header is absent, unreadable or does not apply to this method; otherwise the
// value says whether that check's condition holds.
enum class cond { none, yes, no };

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Files here carry no entity tags, so a tag list matches only as "*".
cond checkIfMatch(const Request& req) {
    std::string im = req.header("If-Match");
    if (im.empty()) return cond::none;
    // Any value other than "*", a list of tags included, fails, since no tag can match.
    return trimmed(im) == "*" ? cond::yes : cond::no;
}

cond checkIfUnmodifiedSince(const Request& req, const modTime& mod) {
    std::string ius = req.header("If-Unmodified-Since");
    // With no modification time (built-in pages) or an unreadable date, the header is ignored
    // rather than failed.
    if (ius.empty() || !mod) return cond::none;
    auto t = parseHttpDate(ius);
    if (!t) return cond::none;
    // Equal times pass: a file modified exactly at the given second counts as unmodified.
    return *mod <= *t ? cond::yes : cond::no;
}

// cond::no means "matches": the client's copy is current.
cond checkIfNoneMatch(const Request& req) {
    std::string inm = req.header("If-None-Match");
    if (inm.empty()) return cond::none;
    // Any tag list other than "*" can never match, so the condition holds and the full response
    // follows.
    return trimmed(inm) == "*" ? cond::no : cond::yes;
}

cond checkIfModifiedSince(const Request& req, const modTime& mod) {
    std::string ims = req.header("If-Modified-Since");
    if (!isGetOrHead(req) || ims.empty() || !mod) return cond::none;
    auto t = parseHttpDate(ims);
    if (!t) return cond::none;
    // If the file changed at or before the client's date, the result is no, which leads to a 304.
    return *mod <= *t ? cond::no : cond::yes;
}

cond checkIfRange(const Request& req, const modTime& mod) {
    std::string ir = req.header("If-Range");
    if (!isGetOrHead(req) || ir.empty()) return cond::none;
    // An entity tag in If-Range can never match here, so the Range is dropped and the whole file
    // is sent.
    if (ir.front() == '"' || ir.starts_with("W/")) return cond::no;
    auto t = parseHttpDate(ir);
    // Only an exact match to the second keeps the Range; a missing modification time or an
    // unreadable date drops it.
    return (mod && t && *mod == *t) ? cond::yes : cond::no;
}

// Strips the body and the headers that describe it, but keeps the others already set, such as
// Last-Modified.
void writeNotModified(Response& res) {
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    res.headers.erase("Content-Encoding");
    res.body.clear();
    res.status = 304;
}

// The conditional-request rules in the order HTTP gives them. Returns
// whether the response is complete; `range` receives the Range header that
// still applies.
bool checkPreconditions(const Request& req, Response& res, const modTime& mod, std::string& range) {
    // If-Unmodified-Since is consulted only when If-Match is absent.
    cond ch = checkIfMatch(req);
    if (ch == cond::none) ch = checkIfUnmodifiedSince(req, mod);
    if (ch == cond::no) {
        res.status = 412;
        return true;
    }
    switch (checkIfNoneMatch(req)) {
        // The client's copy is current: reads get 304, and any other method gets 412.
        case cond::no:
            if (isGetOrHead(req)) {
                writeNotModified(res);
            } else {
                res.status = 412;
            }
            return true;
        case cond::none:
            // If-Modified-Since counts only when If-None-Match is absent.
            if (checkIfModifiedSince(req, mod) == cond::no) {
                writeNotModified(res);
                return true;
            }
            break;
        case cond::yes:
            break;
    }
    range = req.header("Range");
    // The Range survives only when If-Range is absent or matches; an empty range leads to the
    // whole file.
    if (!range.empty() && checkIfRange(req, mod) == cond::no) range.clear();
    return false;
}

void setLastModified(Response& res, const modTime& mod) {
    // A time at the epoch itself is treated as unknown, and no header is sent.
    if (mod && mod->time_since_epoch().count() != 0) res.setHeader("Last-Modified", formatHttpDate(*mod));
}

void writeFileError(Response& res, fileFailure failure) {
    switch (failure) {
        case fileFailure::notFound:
            writeError(res, 404, "404 page not found");
            break;
        case fileFailure::forbidden:
            writeError(res, 403, "403 Forbidden");
            break;
        case fileFailure::failed:
            writeError(res, 500, "500 Internal Server Error");
            break;
    }
}

// A redirect relative to the requested address, so that it holds below
// whatever prefix the route removed.
void localRedirect(const Request& req, Response& res, std::string target) {
    // The original query is carried over, so a request for "docs?x=1" redirects to "docs/?x=1".
    if (!req.query.empty()) target += "?" + req.query;
    res.setHeader("Location", target);
    res.status = 301;
    res.body.clear();
}

std::string extensionOf(std::string_view name) {
    std::string_view base = baseName(name);
    size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
}

std::string contentTypeOf(std::string_view name, BodySource& content) {
    std::string type = typeByExtension(extensionOf(name));
    // The extension decides first. Only when it maps to nothing are up to kSniffLength bytes read
    // from the start and sniffed; a failed read sniffs an empty buffer.
    if (!type.empty()) return type;
    std::string head(kSniffLength, '\0');
    auto n = content.ReadAt(0, head);
    head.resize(n ? *n : 0);
    return detectContentType(head);
}

std::string randomBoundary() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string b;
    // Each of 30 random values gives two hex digits from its low byte, making a 60-character
    // boundary.
    for (int i = 0; i < 30; ++i) {
        unsigned v = rd();
        b += kHex[v >> 4 & 15];
        b += kHex[v & 15];
    }
    return b;
}

void writeMultipart(Response& res, const std::vector<byteRange>& ranges, const std::string& type, uint64_t size,
                    const std::shared_ptr<BodySource>& content) {
    std::string boundary = randomBoundary();
    res.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Every part after the first is preceded by CRLF, which belongs to the delimiter and not
        // to the previous part's bytes.
        res.body.emplace_back((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                              ranges[i].contentRange(size) + "\r\nContent-Type: " + type + "\r\n\r\n");
        res.body.emplace_back(FileSlice{content, ranges[i].start, ranges[i].length});
    }
    res.body.emplace_back("\r\n--" + boundary + "--\r\n");
}

void serveContent(const Request& req, Response& res, std::string_view name, const openedFile& file) {
    // Set before the preconditions, so a 304 carries it too.
    setLastModified(res, file.info.modTime);
    std::string rangeHeader;
    if (checkPreconditions(req, res, file.info.modTime, rangeHeader)) return;
    // A Content-Type already on the response is kept, so the caller can override the extension and
    // sniffing.
    std::string type = res.header("Content-Type");
    if (type.empty()) {
        type = contentTypeOf(name, *file.content);
        res.setHeader("Content-Type", type);
    }
    uint64_t size = file.info.size;
    rangeRequest rr = parseRange(rangeHeader, size);
    if (rr.outcome == rangeRequest::invalid) return writeError(res, 416, "invalid range");
    if (rr.outcome == rangeRequest::noOverlap) {
        if (size != 0) {
            res.setHeader("Content-Range", "bytes */" + std::to_string(size));
            return writeError(res, 416, "invalid range: failed to overlap");
        }
        // Some clients send a Range with every request; an empty file is simply sent whole.
        rr.ranges.clear();
    }
    // Example: ranges 0-99 and 20-119 of a 150-byte file ask for 200 bytes, more than 150, so the
    // file is sent whole with status 200.
    uint64_t asked = std::accumulate(rr.ranges.begin(), rr.ranges.end(), uint64_t{0},
                                     [](uint64_t n, const byteRange& r) { return n + r.length; });
    // Ranges adding up to more than the file are no sensible request; send it once, whole.
    if (asked > size) rr.ranges.clear();

    res.setHeader("Accept-Ranges", "bytes");
    // Any earlier body is dropped; the file itself is only referenced through FileSlices.
    res.body.clear();
    if (rr.ranges.size() == 1) {
        res.status = 206;
        res.setHeader("Content-Range", rr.ranges[0].contentRange(size));
        res.body.emplace_back(FileSlice{file.content, rr.ranges[0].start, rr.ranges[0].length});
    } else if (rr.ranges.size() > 1) {
        res.status = 206;
        writeMultipart(res, rr.ranges, type, size, file.content);
    } else {
        res.status = 200;
        // No ranges, or ranges cleared above: the whole file with status 200.
        res.body.emplace_back(FileSlice{file.content, 0, size});
    }
}

std::string listingHref(std::string name) {
    std::string href = escapePath(name);
    // "a:b" alone would read as an address with the scheme "a".
    if (href.substr(0, href.find('/')).find(':') != std::string::npos) href = "./" + href;
    return href;
}

void writeListing(Response& res, std::vector<dirEntry> entries) {
    // Sorted by byte-wise name, so the listing does not depend on the order list returns.
    std::sort(entries.begin(), entries.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
    std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const dirEntry& e : entries) {
        // Folders get a trailing slash, so the links into them resolve below the listing's own
        // address.
        std::string name = e.isDir ? e.name + "/" : e.name;
        html += "<a href=\"" + listingHref(name) + "\">" + htmlEscape(name) + "</a>\n";
    }
    html += "</pre>\n";
    res.status = 200;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body.clear();
    res.body.emplace_back(std::move(html));
}

void serveFolder(const fileSet& files, const Request& req, Response& res, const std::string& name,
                 const openedFile& folder) {
    // The root's index is "index.html"; any other folder's is "<name>/index.html".
    std::string index = name.empty() ? "index.html" : name + "/index.html";
    auto indexFile = files.open(index);
    // An entry named index.html that is itself a folder does not count as an index.
    if (auto* f = std::get_if<openedFile>(&indexFile); f && !f->info.isDir) return serveContent(req, res, index, *f);
    // Without an index, only If-Modified-Since is checked, against the folder's own time; the
    // other conditional headers are not applied to listings.
    if (checkIfModifiedSince(req, folder.info.modTime) == cond::no) return writeNotModified(res);
    auto entries = files.list(name);
    // Any listing failure, not found included, becomes 500.
    if (std::holds_alternative<fileFailure>(entries)) return writeError(res, 500, "Error reading directory");
    setLastModified(res, folder.info.modTime);
    writeListing(res, std::get<std::vector<dirEntry>>(std::move(entries)));
}

// `name` is the cleaned name within the set, `urlPath` the requested path
// (beginning with '/') that the redirects are relative to.
void serveFrom(const fileSet& files, const Request& req, Response& res, const std::string& name,
               std::string_view urlPath, bool redirect) {
    // Checked before anything is opened, so even a missing ".../index.html" is redirected to "./"
    // first.
    if (urlPath.ends_with("/index.html")) return localRedirect(req, res, "./");
    auto opened = files.open(name);
    if (auto* failure = std::get_if<fileFailure>(&opened)) return writeFileError(res, *failure);
    const openedFile& file = std::get<openedFile>(opened);
    if (redirect) {
        bool slash = urlPath.ends_with('/');
        std::string base = escapePath(baseName(urlPath));
        // A folder asked for without its slash is sent to "<base>/", resolved against its parent;
        // a file asked for with a slash is sent to "../<base>".
        if (file.info.isDir && !slash) return localRedirect(req, res, base + "/");
        if (!file.info.isDir && slash) return localRedirect(req, res, "../" + base);
    }
    if (file.info.isDir) return serveFolder(files, req, res, name, file);
    serveContent(req, res, name, file);
}

}  // namespace

void serveFiles(const fileSet& files, const Request& req, std::string_view path, Response& res) {
    // cleanPath gets a rooted path, and substr(1) drops the leading slash, so "/" maps to "" (the
    // root); any trailing slash is then removed as well.
    std::string urlPath = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    std::string name = cleanPath(urlPath).substr(1);
    if (name.ends_with('/')) name.pop_back();
    serveFrom(files, req, res, name, urlPath, true);
}

void serveFile(const std::filesystem::path& file, const Request& req, Response& res) {
    diskFolder folder(file.parent_path());
    // The file's parent folder becomes the set and its file name the entry. Redirects are off, but
    // req.path still triggers the index.html redirect.
    serveFrom(folder, req, res, pathToUtf8(file.filename()), req.path, false);
}

}  // namespace mivra::http
