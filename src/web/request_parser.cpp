/*
 * Parses an HTTP/1.x request head into a Request in two stages: parseRequestLine checks method,
 * version and target and fills host, path and query, and parseRequestHead runs it on the first
 * line before adding the header fields. Every failure comes back as a badRequest with its status
 * instead of a partial Request.
 */
#include "web/request_parser.h"

#include <vector>

#include "web/url_path.h"

namespace mivra::http {
namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty is no token, so a request line or header line that opens with its separator, such as ":
// x", is refused.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A head with no final line break still gives its last line, and a blank line inside the head
// becomes an empty line that later fails for lack of a colon.
std::vector<std::string_view> splitLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

const badRequest kBad{400, "400 Bad Request"};

// Exactly "HTTP/d.d": "HTTP/1.0" gives 0, "HTTP/2.0" is 505, and "HTTP/1.10" or "http/1.1" is 400.
std::variant<int, badRequest> parseVersion(std::string_view v) {
    if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.' || v[5] < '0' || v[5] > '9' || v[7] < '0' ||
        v[7] > '9') {
        return kBad;
    }
    if (v[5] != '1') return badRequest{505, "505 HTTP Version Not Supported"};
    return v[7] - '0';
}

// Splits the target into host (absolute form only), path and query.
bool parseTarget(std::string_view target, Request& req) {
    for (char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    constexpr std::string_view kScheme = "http://";
    if (target.size() > kScheme.size() && equalsIgnoreCase(target.substr(0, kScheme.size()), kScheme)) {
        target.remove_prefix(kScheme.size());
        size_t end = target.find_first_of("/?");
        req.host = std::string(target.substr(0, end));
        if (req.host.empty() || req.host.find('@') != std::string::npos) return false;
        target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
        if (target.front() == '?') return false;
    }
    if (target.empty() || target.front() != '/') return false;
    size_t q = target.find('?');
    req.rawPath = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    // rawPath keeps the percent escapes as sent; only path is decoded, and a bad escape refuses
    // the whole target.
    auto decoded = percentDecode(req.rawPath);
    if (!decoded) return false;
    req.path = std::move(*decoded);
    return true;
}

}  // namespace

// Exactly two spaces: in "GET  /x HTTP/1.1" the doubled space counts as a third and the line is
// refused.
std::variant<Request, badRequest> parseRequestLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return kBad;
    Request req;
    req.method = std::string(line.substr(0, sp1));
    if (!isToken(req.method)) return kBad;
    // The version is read before the target, so "GET bad HTTP/2.0" answers 505, not 400.
    auto version = parseVersion(line.substr(sp2 + 1));
    if (auto* bad = std::get_if<badRequest>(&version)) return *bad;
    req.minorVersion = std::get<int>(version);
    if (!parseTarget(line.substr(sp1 + 1, sp2 - sp1 - 1), req)) return kBad;
    return req;
}

std::variant<Request, badRequest> parseRequestHead(std::string_view head) {
    std::vector<std::string_view> lines = splitLines(head);
    if (lines.empty()) return kBad;
    auto parsed = parseRequestLine(lines[0]);
    if (std::holds_alternative<badRequest>(parsed)) return parsed;
    Request& req = std::get<Request>(parsed);
    bool sawHost = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return kBad;
        std::string_view name = line.substr(0, colon), value = trimSpace(line.substr(colon + 1));
        // Also refuses folded continuation lines, which begin with white space.
        if (!isToken(name)) return kBad;
        for (char c : value) {
            // Tab is the only control byte a value may hold; its ends were already trimmed.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return kBad;
        }
        if (equalsIgnoreCase(name, "Host")) {
            // Two Host headers could each name a different server.
            if (sawHost) return kBad;
            sawHost = true;
            // The authority of an absolute target overrides the header.
            if (req.host.empty()) req.host = std::string(value);
        }
        req.headers.emplace(std::string(name), std::string(value));
    }
    return parsed;
}

// Items are trimmed of space and tab before comparing: "close, Upgrade" lists "upgrade"; an empty
// value lists nothing.
bool hasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        if (equalsIgnoreCase(trimSpace(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace mivra::http
