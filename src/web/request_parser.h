// Reading the head of an HTTP/1.x request: request line and header fields.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "web/http_message.h"

namespace mivra::http {

// Why a request cannot be answered normally: the status and its text.
struct badRequest {
    int status = 400;
    std::string text;
};

// The request line alone ("GET /a HTTP/1.1", without its line break): a
// request with method, target and version and no header fields yet.
std::variant<Request, badRequest> parseRequestLine(std::string_view line);

// `head` is everything before the blank line that ends the header. The
// target may be a path ("/a?b") or an absolute http address, whose authority
// then stands for the Host header.
std::variant<Request, badRequest> parseRequestHead(std::string_view head);

// Whether the comma-separated header value lists `token` (any letter case).
bool hasToken(std::string_view value, std::string_view token);

}  // namespace mivra::http
