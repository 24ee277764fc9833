/*
 * Gives percent-decoding, escaping, dot-segment cleaning and base names for URL paths. Both
 * escaping entry points share one escape routine and differ only in the extra bytes it keeps.
 * Every function works on string views and returns a new string or view, keeping no state.
 */
#include "web/url_path.h"

#include <vector>

namespace mivra::http {
namespace {

// A non-hex character gives -1, which percentDecode takes as a malformed escape and rejects the
// whole text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unreservedInSegment(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '$':
        case '&':
        case '+':
        case ':':
        case '=':
        case '@':
            return true;
        default:
            return false;
    }
}

// A byte that is not kept is split into two hex digits, so a space (0x20) becomes "%20". The
// unsigned cast stops bytes above 0x7F from going negative before the shift.
std::string escape(std::string_view text, std::string_view alsoKept) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (unreservedInSegment(c) || alsoKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters: in "a%4", i is 1 and the size is 3, so 1 + 2 >= 3 fails
        // the decode, while "%41" gives 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string escapeSegment(std::string_view text) { return escape(text, ""); }

std::string escapePath(std::string_view path) { return escape(path, "/,;"); }

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> kept;
    size_t pos = 0;
    // The loop runs up to and including the size, so the last element is visited; "/a/../b" yields
    // "", "a", "..", "b" and keeps only "b", giving "/b".
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(pos, end - pos);
        if (element == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!element.empty() && element != ".") {
            kept.push_back(element);
        }
        pos = end + 1;
    }
    std::string out;
    for (std::string_view element : kept) {
        out += '/';
        out += element;
    }
    // A single check covers both cases, so "/" or "/a/.." gives "/" and not "//", while "a/b/"
    // gives "/a/b/".
    if (out.empty() || (!path.empty() && path.back() == '/')) out += '/';
    return out;
}

std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

}  // namespace mivra::http
