// HttpGet and HttpSend on libcurl's easy interface.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

namespace mivra::platform {

namespace {

// curl_global_init is not safe to race with other threads' first use.
bool curlReady() {
    // The once_flag makes every caller after the first see the result of the single
    // curl_global_init attempt, so a failure is remembered and each later request fails the same
    // way without trying again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Lets unique_ptr call curl_easy_cleanup on the easy handle on every return path of the request
// functions below.
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// State for one HttpGetWithOptions call, shared by the header, body and progress callbacks through
// the pointer libcurl hands back to them. The flags tell the caller, once curl_easy_perform has
// returned an error code, whether a handler or cancellation stopped the transfer.
struct Transfer {
    CURL* curl = nullptr;
    const HttpGetHandlers* handlers = nullptr;
    bool location = false;   // the current response has a Location header
    bool announced = false;  // onResponse has run
    bool aborted = false;    // a handler asked to stop
    bool cancelled = false;  // handlers->cancelled said so
};

// Only `s` is lowercased, so `prefix` must be written in lowercase: "HTTP/1.1 200" matches
// "http/", but a prefix of "Location:" could never match.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// Runs onResponse for the final response: not for interim 1xx answers, nor
// for a redirect that libcurl is about to follow.
bool announce(Transfer& t) {
    // Once announced is set, onResponse cannot run again. That matters because this is reached
    // from the blank header line, from every body chunk and once more after the transfer.
    if (t.announced) return true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // A 100 Continue, or a 302 with a Location header, returns true without setting announced, so
    // the next response in the chain is the one announced. A 304 without Location counts as final.
    if (status < 200 || (status >= 300 && status <= 399 && t.location)) return true;
    t.announced = true;
    curl_off_t length = -1;
    // A length libcurl does not know, or cannot report, is passed on as -1.
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    // Returning false makes the calling callback return 0 to libcurl, which ends curl_easy_perform
    // with an error. aborted tells HttpGetWithOptions to report "aborted" instead of libcurl's
    // text.
    if (t.handlers->onResponse && !t.handlers->onResponse(static_cast<int>(status), length < 0 ? -1 : length)) {
        t.aborted = true;
        return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // Every response of a redirect chain starts with its status line.
    if (startsWithNoCase(line, "http/")) t.location = false;
    if (startsWithNoCase(line, "location:")) t.location = true;
    // The blank line ends a response's headers.
    const bool headEnd = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    // Returning a count other than n makes libcurl stop the transfer.
    if (headEnd && !announce(t)) return 0;
    return n;
}

// libcurl's progress meter, called during the transfer and while it waits.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Only installed when a cancelled predicate exists. A nonzero return makes libcurl abort the
    // transfer, even while it is only waiting on the network.
    if (!t.handlers->cancelled || !t.handlers->cancelled()) return 0;
    t.cancelled = true;
    return 1;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // When the blank header line has already announced the response, this does nothing. Otherwise
    // a handler's refusal here stops the body before any of it is delivered.
    if (!announce(t)) return 0;
    if (t.handlers->cancelled && t.handlers->cancelled()) {
        t.cancelled = true;
        return 0;
    }
    // onBody returning false ends the transfer after a partial body; the refused chunk is not
    // offered again.
    if (t.handlers->onBody && !t.handlers->onBody(std::string_view(data, n))) {
        t.aborted = true;
        return 0;
    }
    return n;
}

// libcurl was built with a fixed CA bundle; the variables OpenSSL (and the
// curl tool) honour still choose another, as a user or packager expects.
void useTrustStoreFromEnvironment(CURL* c) {
    // The first variable that is set and non-empty wins, so CURL_CA_BUNDLE overrides
    // SSL_CERT_FILE. An empty value counts as unset.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* file = std::getenv(name);
        if (file && *file) {
            curl_easy_setopt(c, CURLOPT_CAINFO, file);
            break;
        }
    }
    // The directory is chosen independently of the file, so both may apply at once.
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
}

// What every request sets alike: no signals (other threads run), the time
// limit, redirects within the given protocols, the peer's certificate and
// name checked, the body's bytes as sent rather than decoded, and the agent.
void setCommonOptions(CURL* c, char* errorText, std::chrono::milliseconds timeLimit, long maxRedirects,
                      const char* protocols, const char* redirectProtocols, const std::string& userAgent) {
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Past maxRedirects, libcurl fails with CURLE_TOO_MANY_REDIRECTS, which both callers report by
    // name.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    useTrustStoreFromEnvironment(c);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
}

}  // namespace

Status HttpGet(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers) {
    // The same request with default-constructed options.
    return HttpGetWithOptions(url, timeLimit, handlers, {});
}

Status HttpGetWithOptions(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers,
                          const HttpGetOptions& options) {
    const bool secure = startsWithNoCase(url, "https:");
    if (options.httpsOnly && !secure) return Error{"https required"};
    if (handlers.cancelled && handlers.cancelled()) return Error{"cancelled"};
    if (!curlReady()) return Error{"curl_global_init failed"};
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return Error{"curl_easy_init failed"};
    CURL* c = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    // t lives on this frame; the callbacks use its address only while curl_easy_perform runs.
    Transfer t{c, &handlers};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // A download begun over HTTPS stays on HTTPS.
    setCommonOptions(c, errorText, timeLimit, static_cast<long>(options.maxRedirects),
                     options.httpsOnly ? "https" : "http,https", secure ? "https" : "http,https", options.userAgent);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // libcurl skips the progress callback unless NOPROGRESS is cleared, so it is turned on only
    // when there is something to ask.
    if (handlers.cancelled) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    const CURLcode rc = curl_easy_perform(c);
    // A callback's abort also surfaces as a libcurl error code, so the flags are checked first to
    // report the real cause.
    if (t.cancelled) return Error{"cancelled"};
    if (t.aborted) return Error{"aborted"};
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error{"timed out"};
    if (rc == CURLE_TOO_MANY_REDIRECTS) return Error{"too many redirects"};
    // A redirect to another scheme than the ones allowed.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && options.httpsOnly) return Error{"https required"};
    // libcurl fills errorText through ERRORBUFFER; when it stays empty, the generic message for rc
    // is used.
    if (rc != CURLE_OK) return Error{errorText[0] ? errorText : curl_easy_strerror(rc)};
    // A response without a body never reached onData.
    if (!announce(t)) return Error{"aborted"};
    // Reached when every response seen was interim or a redirect, so onResponse never ran.
    if (!t.announced) return Error{"no final response"};
    return {};
}

namespace {

// The body of an upload, read in order and rewound when a redirect sends it
// again.
struct Upload {
    const HttpSendRequest* request = nullptr;
    CURL* curl = nullptr;
    std::ifstream file;
    // Taken once before the transfer. readBody fails the upload if the file then yields fewer
    // bytes.
    int64_t fileSize = 0;
    // The declared body length: bodyHead, then the file, then bodyTail.
    int64_t total = 0;
    int64_t offset = 0;  // of the next byte to hand over
    bool readFailed = false;
    bool cancelled = false;
    bool tooLarge = false;
    std::string location;  // the current answer's
    std::string body;
};

// Hands libcurl the body as three consecutive ranges chosen by u.offset. Example: with a 10-byte
// head, a 100-byte file and a 5-byte tail, total is 115. At offset 8 with room for 20 bytes, it
// copies 2 head bytes and reads 18 file bytes, leaving offset at 28.
size_t readBody(char* out, size_t size, size_t count, void* user) {
    auto& u = *static_cast<Upload*>(user);
    const auto& r = *u.request;
    size_t room = size * count, done = 0;
    const int64_t headEnd = static_cast<int64_t>(r.bodyHead.size());
    const int64_t fileEnd = headEnd + u.fileSize;
    // Fills the buffer across range boundaries. Once offset reaches total it returns 0, which ends
    // the body for libcurl.
    while (room > 0 && u.offset < u.total) {
        size_t n = 0;
        if (u.offset < headEnd) {
            n = std::min(room, static_cast<size_t>(headEnd - u.offset));
            std::copy_n(r.bodyHead.data() + u.offset, n, out + done);
        } else if (u.offset < fileEnd) {
            n = std::min(room, static_cast<size_t>(fileEnd - u.offset));
            u.file.read(out + done, static_cast<std::streamsize>(n));
            // A file that shrank since its size was taken: the declared
            // length can no longer be met, and the upload must fail.
            if (static_cast<size_t>(u.file.gcount()) != n) {
                u.readFailed = true;
                return CURL_READFUNC_ABORT;
            }
        } else {
            // Position within bodyTail, counted from the end of the file range.
            const size_t at = static_cast<size_t>(u.offset - fileEnd);
            n = std::min(room, r.bodyTail.size() - at);
            std::copy_n(r.bodyTail.data() + at, n, out + done);
        }
        u.offset += static_cast<int64_t>(n);
        done += n;
        room -= n;
    }
    return done;
}

int seekBody(void* user, curl_off_t offset, int origin) {
    auto& u = *static_cast<Upload*>(user);
    // Only absolute positions inside the body are accepted; anything else is answered with
    // CANTSEEK.
    if (origin != SEEK_SET || offset < 0 || offset > u.total) return CURL_SEEKFUNC_CANTSEEK;
    u.offset = offset;
    const int64_t headEnd = static_cast<int64_t>(u.request->bodyHead.size());
    // With a 10-byte head and a 100-byte file, seeking to 4 puts the file at 0, to 50 puts it at
    // 40, and to 112 puts it at 100. readBody reads the file only while offset is inside it.
    const int64_t inFile = std::clamp<int64_t>(offset - headEnd, 0, u.fileSize);
    // Clears the eof or fail bits an earlier read may have left, without which seekg would not
    // move.
    u.file.clear();
    u.file.seekg(inFile);
    return u.file ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Keeps the Location of the latest response only, with surrounding blanks and the line ending
// trimmed off.
size_t sendHeader(char* data, size_t size, size_t count, void* user) {
    auto& u = *static_cast<Upload*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (startsWithNoCase(line, "http/")) {
        u.location.clear();
        u.body.clear();  // a redirect's own body is not the answer
    } else if (startsWithNoCase(line, "location:")) {
        // Nine is the length of "location:".
        line.remove_prefix(9);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        u.location = line;
    }
    return n;
}

size_t sendAnswer(char* data, size_t size, size_t count, void* user) {
    auto& u = *static_cast<Upload*>(user);
    const size_t n = size * count;
    // Example: with maxAnswer 1000 and 900 bytes kept, a 200-byte chunk sets tooLarge, and
    // returning 0 stops the transfer. The body is cleared at each status line, so the limit
    // applies to each response.
    if (u.body.size() + n > u.request->maxAnswer) {
        u.tooLarge = true;
        return 0;
    }
    u.body.append(data, n);
    return n;
}

// libcurl reports an upload total of 0 until it is known, so onProgress only ever sees a nonzero
// total.
int sendProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto& u = *static_cast<Upload*>(user);
    if (u.request->cancelled && u.request->cancelled()) {
        u.cancelled = true;
        return 1;
    }
    if (u.request->onProgress && ultotal > 0) u.request->onProgress(ulnow, ultotal);
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HttpSendAnswer> HttpSend(const HttpSendRequest& r) {
    // Only HTTPS is allowed, for the request and for any redirect alike.
    if (!startsWithNoCase(r.url, "https:")) return Error{"https required"};
    if (r.method != "POST" && r.method != "PUT") return Error{"unknown method"};
    if (r.cancelled && r.cancelled()) return Error{"cancelled"};
    if (!curlReady()) return Error{"curl_global_init failed"};
    Upload u;
    u.request = &r;
    // The size is read and the file opened before any network work; either failure ends the call.
    if (!r.bodyFile.empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(r.bodyFile, ec);
        u.file.open(r.bodyFile, std::ios::binary);
        if (ec || !u.file) return Error{"cannot read file"};
        u.fileSize = static_cast<int64_t>(size);
    }
    // For example, a 10-byte head, a 100-byte file and a 5-byte tail declare 115 bytes.
    u.total = static_cast<int64_t>(r.bodyHead.size() + r.bodyTail.size()) + u.fileSize;

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return Error{"curl_easy_init failed"};
    CURL* c = curl.get();
    u.curl = c;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append returns the head of the whole list, so the pointer is handed to headers.
    // On failure, headers keeps the old list and frees it on return.
    const auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    // No waiting for "100 Continue", which many servers never send.
    bool listed = addHeader("Expect:");
    if (!r.contentType.empty()) listed = listed && addHeader("Content-Type: " + r.contentType);
    for (const std::string& line : r.headers) listed = listed && addHeader(line);
    // Any failed append aborts, because a request without all its headers would differ from what
    // was asked.
    if (!listed) return Error{"curl_slist_append failed"};

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    // Both methods take their body from readBody; only the option that declares its length
    // differs.
    if (r.method == "PUT") {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(u.total));
    } else {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(u.total));
        // A redirect keeps the POST and its body rather than turning it into a GET.
        curl_easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &u);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &u);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // A rate under 1 byte per second for stallLimit's count in seconds (at least 1) ends the
    // transfer, which is reported as "timed out".
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, r.stallLimit.count())));
    setCommonOptions(c, errorText, r.timeLimit, 5L, "https", "https", r.userAgent);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sendHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &u);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sendAnswer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &u);
    // Always enabled here, both for cancellation and for reporting upload progress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, sendProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &u);

    const CURLcode rc = curl_easy_perform(c);
    if (u.cancelled) return Error{"cancelled"};
    if (u.readFailed) return Error{"cannot read file"};
    if (u.tooLarge) return Error{"answer too large"};
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error{"timed out"};
    if (rc == CURLE_TOO_MANY_REDIRECTS) return Error{"too many redirects"};
    // With https as the only allowed scheme, this means a redirect pointed somewhere else.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return Error{"https required"};
    if (rc != CURLE_OK) return Error{errorText[0] ? errorText : curl_easy_strerror(rc)};
    curl_off_t sent = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
    // The server may answer before taking the whole body; that is reported as a failure rather
    // than as its answer.
    if (sent < u.total) return Error{"upload incomplete"};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HttpSendAnswer answer;
    answer.status = static_cast<int>(status);
    // Holds only the body of the final response, since sendHeader clears it at each status line.
    answer.body = std::move(u.body);
    answer.location = std::move(u.location);
    return answer;
}

}  // namespace mivra::platform
