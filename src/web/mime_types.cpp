/*
 * Names a content type two ways: typeByExtension scans a fixed table without regard to case, and
 * detectContentType sniffs leading bytes. Sniffing tries exact signatures in table order, then
 * RIFF and ISO media containers, then HTML and XML openings after leading white space, and last a
 * scan for binary bytes; the first rule that matches decides.
 */
#include "web/mime_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "web/http_message.h"

namespace mivra::http {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kByExtension = {{
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mkv", "video/x-matroska"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
}};

// Exact leading bytes and the type they reveal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSignatures = {{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"BM", "image/bmp"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"PK\x03\x04", "application/zip"},
}};

// Tags that open an HTML document, each to be followed by a space or '>'.
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A tag counts only when a space or '>' follows it: "<a href" and "<b>" match, "<abbr" does not,
// and a head ending right after "<html" is not HTML, since the byte after the tag must exist.
bool isHtml(std::string_view s) {
    for (std::string_view tag : kHtmlTags) {
        if (startsWithIgnoreCase(s, tag) && s.size() > tag.size() && (s[tag.size()] == ' ' || s[tag.size()] == '>')) {
            return true;
        }
    }
    return false;
}

// Bytes that never occur in text.
bool isBinaryByte(unsigned char b) {
    // Bytes from 0x80 up never count as binary, so UTF-8 text of any script stays text.
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Both forms need 12 bytes; a RIFF file of another form type falls through to the ftyp check, and
// an empty view means neither matched.
std::string_view riffOrIso(std::string_view s) {
    if (s.size() >= 12 && s.substr(0, 4) == "RIFF") {
        if (s.substr(8, 4) == "WEBP") return "image/webp";
        if (s.substr(8, 4) == "WAVE") return "audio/wave";
        if (s.substr(8, 4) == "AVI ") return "video/avi";
    }
    // ISO media: a box of the stated size whose type is "ftyp".
    if (s.size() >= 12 && s.substr(4, 4) == "ftyp") return "video/mp4";
    return {};
}

}  // namespace

// Keys carry their dot, so "css" without one finds nothing; an unknown extension gives an empty
// string, not a default type.
std::string typeByExtension(std::string_view extension) {
    for (const auto& [ext, type] : kByExtension) {
        if (equalsIgnoreCase(ext, extension)) return std::string(type);
    }
    return {};
}

// Signatures come before markup, so content matching a text signature is plain text even when HTML
// follows it.
std::string detectContentType(std::string_view head) {
    head = head.substr(0, kSniffLength);
    for (const auto& [signature, type] : kSignatures) {
        if (head.substr(0, signature.size()) == signature) return std::string(type);
    }
    if (std::string_view t = riffOrIso(head); !t.empty()) return std::string(t);
    // Only the markup checks skip leading white space; the signatures and the binary scan see the
    // head as given.
    std::string_view text = head;
    while (!text.empty() &&
           (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r' || text[0] == '\f')) {
        text.remove_prefix(1);
    }
    if (isHtml(text)) return "text/html; charset=utf-8";
    if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
    // One binary byte anywhere in the head makes it octet-stream; an empty head has none and comes
    // out as UTF-8 text.
    bool binary =
        std::any_of(head.begin(), head.end(), [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
    return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace mivra::http
