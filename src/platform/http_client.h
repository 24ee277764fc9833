// HTTP(S) GET for downloads (FFmpeg, program updates) and HTTPS uploads
// (publishing). Redirects are
// followed, but never from HTTPS to plain HTTP; certificates are always
// verified against the system's trust store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mivra::platform {

struct HttpGetHandlers {
    // The final response's status code and declared body length (-1 when
    // the server declared none), once, before any body chunk. Returning
    // false ends the transfer with the error "aborted".
    std::function<bool(int status, int64_t contentLength)> onResponse;
    // The body in order, chunk by chunk. Returning false ends the transfer
    // with the error "aborted".
    std::function<bool(std::string_view chunk)> onBody;
    // Asked between reads and, where the system allows, while the transfer
    // waits for the server (libcurl: about once a second; WinHTTP: between
    // its blocking calls only); true ends the transfer with the error
    // "cancelled". Empty: never.
    std::function<bool()> cancelled;
};

// Fetches `url` on the calling thread. Everything (connecting, the headers
// and the whole body) must be done within `timeLimit`, else the error
// "timed out". Any status code is a success of the exchange; errors are
// transport failures: connection, TLS, time limit, a handler's abort.
Status HttpGet(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers);

// What a caller may ask of a request beyond HttpGet's defaults.
struct HttpGetOptions {
    std::string userAgent = "Mivra";
    // More is the error "too many redirects" ("redirect refused" on
    // Windows, where WinHTTP does not tell it from a refused scheme).
    int maxRedirects = 10;
    // The address and every redirect must be HTTPS (the scheme in any case):
    // an address of another scheme is the error "https required", a redirect
    // to one "https required" ("redirect refused" on Windows).
    bool httpsOnly = false;
};

// HttpGet with options.
Status HttpGetWithOptions(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers,
                          const HttpGetOptions& options);

// An upload: the body is `bodyHead`, the bytes of `bodyFile` (none when
// empty), then `bodyTail`, sent with its length declared.
struct HttpSendRequest {
    std::string method = "POST";       // "POST" or "PUT"
    std::string url;                   // must be HTTPS, as must every redirect
    std::vector<std::string> headers;  // "Name: value" lines
    std::string contentType;
    std::string bodyHead;
    std::filesystem::path bodyFile;
    std::string bodyTail;
    std::string userAgent = "Mivra";
    // Everything within timeLimit; and no more than stallLimit without a
    // byte going either way (whole seconds).
    std::chrono::milliseconds timeLimit = std::chrono::minutes(10);
    std::chrono::seconds stallLimit = std::chrono::seconds(30);
    // An answer body longer than this is the error "answer too large".
    size_t maxAnswer = 1 << 20;
    // The bytes of the body sent so far and their total; from the sending
    // thread, now and then.
    std::function<void(int64_t sent, int64_t total)> onProgress;
    // As HttpGetHandlers::cancelled.
    std::function<bool()> cancelled;
};

struct HttpSendAnswer {
    int status = 0;
    std::string body;
    std::string location;  // the final answer's Location header, if any
};

// Sends the request on the calling thread, following redirects (HTTPS only,
// the method and the body kept). Errors: "https required" (the address or a
// redirect), "timed out", "answer too large", "cannot read file", "upload
// incomplete" (the server answered before taking the whole body),
// "cancelled", and transport failures. Any status code is a success of the
// exchange.
Result<HttpSendAnswer> HttpSend(const HttpSendRequest& request);

using HttpSender = std::function<Result<HttpSendAnswer>(const HttpSendRequest& request)>;

using HttpGetter =
    std::function<Status(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers)>;

}  // namespace mivra::platform
