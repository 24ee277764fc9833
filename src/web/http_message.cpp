/*
 * Helpers for the request and response types: case-insensitive header names, HTML escaping, header
 * lookup, body sizing and reading, status texts, and the plain error and redirect bodies. A
 * response body is a list of parts, each either text held in memory or a FileSlice that is read
 * from its BodySource only when needed. bodySize and bodyText walk that list in order.
 */
#include "web/http_message.h"

#include <algorithm>

namespace mivra::http {
namespace {

// ASCII only: other bytes, UTF-8 included, compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool caseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    // Comparing lowered characters makes "Content-Type" and "content-type" the same key in
    // Headers, so a lookup with either spelling finds one entry.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // Both quote kinds are escaped, so the result fits inside attribute values quoted
                // either way.
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Request::header(std::string_view name) const {
    auto it = headers.find(name);
    // An absent header and an empty one both give "", and the callers treat both as absent.
    return it == headers.end() ? std::string() : it->second;
}

std::string Response::header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

uint64_t Response::bodySize() const {
    uint64_t n = 0;
    for (const BodyPart& part : body) {
        if (auto* text = std::get_if<std::string>(&part)) {
            n += text->size();
        } else {
            // A slice counts its declared length without reading the file.
            n += std::get<FileSlice>(part).length;
        }
    }
    return n;
}

Result<std::string> Response::bodyText() const {
    std::string out;
    for (const BodyPart& part : body) {
        if (auto* text = std::get_if<std::string>(&part)) {
            out += *text;
            continue;
        }
        auto bytes = readSlice(std::get<FileSlice>(part));
        if (!bytes) return bytes.error();
        out += *bytes;
    }
    return out;
}

Result<std::string> readSlice(const FileSlice& slice) {
    // The buffer is sized to the whole slice up front, so the slice is held fully in memory.
    std::string bytes(slice.length, '\0');
    auto n = slice.source->ReadAt(slice.offset, bytes);
    if (!n) return n.error();
    // A short read is an error rather than a shorter result, so a returned string always has
    // exactly slice.length bytes.
    if (*n != slice.length) return Error{"file shorter than expected"};
    return bytes;
}

std::string_view statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 412:
            return "Precondition Failed";
        case 416:
            return "Requested Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // Any code not listed here gets "Unknown".
            return "Unknown";
    }
}

void writeError(Response& res, int status, std::string_view text) {
    res.status = status;
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    // nosniff keeps browsers from reading the text as some other type.
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.body.clear();
    res.body.emplace_back(std::string(text) + "\n");
}

void writeRedirect(const Request& req, Response& res, int status, const std::string& location) {
    res.status = status;
    res.setHeader("Location", location);
    res.body.clear();
    // Other methods get no body, only the status and the Location header.
    if (req.method == "GET" || req.method == "HEAD") {
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.body.emplace_back("<a href=\"" + htmlEscape(location) + "\">" + std::string(statusText(status)) +
                              "</a>.\n\n");
    }
}

}  // namespace mivra::http
