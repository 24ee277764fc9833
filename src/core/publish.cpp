/*
 * Checks and applies the settings that say where a finished capture is published. It is either
 * copied into an absolute folder with a link built from a prefix, or uploaded over https. An
 * upload uses POST with a multipart form field or PUT, with extra header lines and a rule for
 * finding the link in the answer. ValidatePublishTarget checks the settings through
 * ParseHeaderLines, IsLinkSource and IsHttpLink. When uploading, HeaderLinesWithToken fills in the
 * token, ChooseBoundary and MultipartEnvelope frame the file, and ExtractLink reads the link from
 * the body, the Location header or a JSON path.
 */
#include "core/publish.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

namespace mivra {

namespace {

// Only space, tab and the line breaks are trimmed around fields; other whitespace such as vertical
// tab stays.
bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimField(std::string_view s) {
    while (!s.empty() && isFieldSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isFieldSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Goes through unsigned char, since tolower on a negative char value is undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// RFC 9110 token characters.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True for C0 controls other than tab, and for DEL; bytes of 0x80 and above pass, so UTF-8 text is
// allowed.
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// The part after "scheme://" up to the path, query or fragment.
std::string_view authorityOf(std::string_view url) {
    const size_t at = url.find("://");
    if (at == std::string_view::npos) return {};
    std::string_view rest = url.substr(at + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// Accepts POSIX absolute paths, drive paths with either slash, and UNC paths starting with two
// backslashes.
bool isAbsoluteFolder(std::string_view folder) {
    if (folder.empty()) return false;
    if (folder[0] == '/') return true;
    // C:\ or C:/ and \\server\share.
    if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
        (folder[2] == '\\' || folder[2] == '/')) {
        return true;
    }
    return folder.size() >= 3 && folder[0] == '\\' && folder[1] == '\\';
}

// Headers the upload sets itself; ParseHeaderLines refuses these names in any letter case.
const std::array<std::string_view, 6> kOwnHeaders = {
    "host", "content-length", "content-type", "transfer-encoding", "connection", "expect"};

// The file name or field name inside a quoted header parameter.
std::string quotedParameter(std::string_view s) {
    // Percent-escapes only the quote and the line breaks, the bytes that could end the parameter
    // or the header line; every other byte passes as is.
    std::string out;
    for (char c : s) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

publishTarget PublishTargetOf(const Settings& s) {
    return {s.PublishKind,   s.PublishFolder, s.PublishLinkPrefix, s.PublishUrl,
            s.PublishMethod, s.PublishField,  s.PublishHeaders,    s.PublishLinkFrom};
}

bool HasPublishTarget(const Settings& s) { return !s.PublishKind.empty(); }

Result<std::vector<headerLine>> ParseHeaderLines(std::string_view text) {
    std::vector<headerLine> out;
    bool tokenSeen = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimField(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Error{"bad header line"};
        const std::string_view name = trimField(line.substr(0, colon));
        const std::string_view value = trimField(line.substr(colon + 1));
        // The name must be all token characters with nothing trimmed before the colon. "X-A : b"
        // trims to a name shorter than `colon` and fails.
        if (name.empty() || name.size() != colon || !std::all_of(name.begin(), name.end(), isTokenChar)) {
            return Error{"bad header line"};
        }
        if (hasControl(value)) return Error{"bad header value"};
        for (std::string_view own : kOwnHeaders) {
            if (equalIgnoringCase(name, own)) return Error{"header not allowed"};
        }
        // At most one line may hold the token placeholder, matching the single replacement in
        // HeaderLinesWithToken.
        if (value.find(kTokenPlaceholder) != std::string_view::npos) {
            if (tokenSeen) return Error{"token used twice"};
            tokenSeen = true;
        }
        out.push_back({std::string(name), std::string(value)});
    }
    return out;
}

bool NeedsToken(const std::vector<headerLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const headerLine& l) { return l.value.find(kTokenPlaceholder) != std::string::npos; });
}

Result<std::vector<std::string>> HeaderLinesWithToken(const std::vector<headerLine>& lines, std::string_view token) {
    // Tab passes hasControl, so it is refused separately to keep whitespace out of the token.
    if (hasControl(token) || token.find('\t') != std::string_view::npos) return Error{"bad token"};
    std::vector<std::string> out;
    for (const headerLine& l : lines) {
        std::string value = l.value;
        // Only the first placeholder in a value is replaced.
        if (size_t at = value.find(kTokenPlaceholder); at != std::string::npos) {
            value.replace(at, kTokenPlaceholder.size(), token);
        }
        out.push_back(l.name + ": " + value);
    }
    return out;
}

bool IsHttpLink(std::string_view text) {
    if (!startsWithFold(text, "http://") && !startsWithFold(text, "https://")) return false;
    if (hasControl(text) || text.find_first_of(" \t") != std::string_view::npos) return false;
    const std::string_view authority = authorityOf(text);
    const std::string_view host =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    return !host.empty() && host[0] != ':';
}

// Accepts "body", "location" or a dotted path whose every part is non-empty with no space or
// control: "data.url" passes, while "data..url" and "a." fail.
bool IsLinkSource(std::string_view linkFrom) {
    if (linkFrom == "body" || linkFrom == "location") return true;
    if (linkFrom.empty()) return false;
    size_t from = 0;
    for (;;) {
        const size_t dot = linkFrom.find('.', from);
        const std::string_view part = linkFrom.substr(from, dot == std::string_view::npos ? dot : dot - from);
        if (part.empty() || hasControl(part) || part.find(' ') != std::string_view::npos) return false;
        if (dot == std::string_view::npos) return true;
        from = dot + 1;
    }
}

// An empty kind means no publishing and passes. An upload address must be https with no user part
// in it; POST needs a field name, while PUT does not.
Status ValidatePublishTarget(const publishTarget& t) {
    if (t.kind.empty()) return {};
    if (t.kind == "folder") {
        if (trimField(t.folder).empty()) return Error{"folder missing"};
        if (!isAbsoluteFolder(t.folder)) return Error{"folder not absolute"};
        if (!IsHttpLink(t.linkPrefix)) return Error{"bad link prefix"};
        return {};
    }
    if (t.kind != "upload") return Error{"unknown kind"};
    if (!startsWithFold(t.url, "https://") || !IsHttpLink(t.url)) return Error{"https required"};
    if (authorityOf(t.url).find('@') != std::string_view::npos) return Error{"credentials in address"};
    if (t.method == "POST") {
        if (trimField(t.field).empty() || hasControl(t.field)) return Error{"field missing"};
    } else if (t.method != "PUT") {
        return Error{"unknown method"};
    }
    if (auto lines = ParseHeaderLines(t.headers); !lines) return lines.error();
    if (!IsLinkSource(t.linkFrom)) return Error{"bad link source"};
    return {};
}

std::string PublishPlace(const publishTarget& t) {
    if (t.kind == "folder") return t.folder;
    return std::string(authorityOf(t.url));
}

Result<std::string> ExtractLink(std::string_view linkFrom, std::string_view body, std::string_view location) {
    // Checked first, so no parsing runs on an oversized answer.
    if (body.size() > kMaxPublishAnswer) return Error{"answer too large"};
    std::string link;
    if (linkFrom == "body") {
        link = trimField(body);
    } else if (linkFrom == "location") {
        link = trimField(location);
    } else {
        using Json = nlohmann::json;
        // Parsing without exceptions marks bad JSON as discarded instead of throwing.
        Json doc = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded()) return Error{"no link in answer"};
        // Walks object keys and, within arrays, decimal indices, so "files.0.url" reads the url of
        // the first entry of files. A step that does not resolve fails.
        const Json* at = &doc;
        size_t from = 0;
        for (;;) {
            const size_t dot = linkFrom.find('.', from);
            const std::string key(linkFrom.substr(from, dot == std::string_view::npos ? dot : dot - from));
            if (at->is_object()) {
                auto it = at->find(key);
                if (it == at->end()) return Error{"no link in answer"};
                at = &*it;
            } else if (at->is_array() && !key.empty() &&
                       std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       key.size() < 10 && std::stoul(key) < at->size()) {
                at = &(*at)[std::stoul(key)];
            } else {
                return Error{"no link in answer"};
            }
            if (dot == std::string_view::npos) break;
            from = dot + 1;
        }
        if (!at->is_string()) return Error{"no link in answer"};
        link = trimField(at->get<std::string>());
    }
    if (link.empty()) return Error{"no link in answer"};
    if (!IsHttpLink(link)) return Error{"link not http"};
    return link;
}

multipartEnvelope MultipartEnvelope(std::string_view boundary, std::string_view fieldName, std::string_view fileName,
                                    std::string_view contentType) {
    multipartEnvelope e;
    e.boundary = boundary;
    // Field and file names are escaped with quotedParameter; contentType is inserted as given.
    e.head = "--" + e.boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedParameter(fieldName) +
             "\"; filename=\"" + quotedParameter(fileName) + "\"\r\nContent-Type: " + std::string(contentType) +
             "\r\n\r\n";
    // The tail starts with CRLF, ending the file's data before the closing delimiter.
    e.tail = "\r\n--" + e.boundary + "--\r\n";
    return e;
}

// Builds a boundary from the fixed prefix and 24 random characters, then scans the stream from its
// current position for it. It retries with a new boundary until one is absent. On success the
// stream is left at its starting position with its flags cleared.
Result<std::string> ChooseBoundary(std::istream& file, const std::function<uint64_t()>& random) {
    static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::streampos start = file.tellg();
    for (;;) {
        std::string boundary = "MivraBoundary";
        for (int i = 0; i < 24; ++i) boundary += kAlphabet[random() % kAlphabet.size()];
        // Searched chunk by chunk, each one carrying the end of the one before
        // so that a boundary split between two reads is still found.
        file.clear();
        file.seekg(start);
        std::string window;
        std::array<char, 64 * 1024> buffer;
        bool found = false;
        while (!found && file) {
            file.read(buffer.data(), buffer.size());
            if (file.bad()) return Error{"read failed"};
            window.append(buffer.data(), static_cast<size_t>(file.gcount()));
            found = window.find(boundary) != std::string::npos;
            // Keeps the last boundary.size() bytes, enough for a match that starts in this chunk
            // and ends in the next.
            if (window.size() > boundary.size()) window.erase(0, window.size() - boundary.size());
        }
        if (file.bad()) return Error{"read failed"};
        file.clear();
        file.seekg(start);
        if (!found) return boundary;
    }
}

// The type comes from the last extension, in any letter case; an unknown or missing extension
// gives application/octet-stream.
std::string PublishContentType(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : fileName.substr(dot);
    if (equalIgnoringCase(ext, ".png")) return "image/png";
    if (equalIgnoringCase(ext, ".mp4")) return "video/mp4";
    if (equalIgnoringCase(ext, ".jpg") || equalIgnoringCase(ext, ".jpeg")) return "image/jpeg";
    return "application/octet-stream";
}

// Inserts -2, -3 and so on before the last extension until `taken` says no, so "shot.png" becomes
// "shot-2.png". A leading dot as in ".env" counts as no extension, giving ".env-2".
std::string FreeName(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    std::string candidate(name);
    const size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string_view ext = stem.size() == name.size() ? std::string_view{} : name.substr(stem.size());
    for (int n = 2; taken(candidate); ++n) {
        candidate = std::string(stem) + "-" + std::to_string(n) + std::string(ext);
    }
    return candidate;
}

// Percent-encodes every byte except letters, digits and - _ . ~, in upper-case hex, so a space
// becomes %20.
std::string FolderLink(std::string_view prefix, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(prefix);
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace mivra
