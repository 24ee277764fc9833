// HttpGet on libcurl's easy interface.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace mivra::platform {

namespace {

// curl_global_init is not safe to race with other threads' first use.
bool curlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
    CURL* curl = nullptr;
    const HttpGetHandlers* handlers = nullptr;
    bool location = false;   // the current response has a Location header
    bool announced = false;  // onResponse has run
    bool aborted = false;    // a handler asked to stop
    bool cancelled = false;  // handlers->cancelled said so
};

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
    if (t.announced) return true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status <= 399 && t.location)) return true;
    t.announced = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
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
    if (headEnd && !announce(t)) return 0;
    return n;
}

// libcurl's progress meter, called during the transfer and while it waits.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.handlers->cancelled || !t.handlers->cancelled()) return 0;
    t.cancelled = true;
    return 1;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!announce(t)) return 0;
    if (t.handlers->cancelled && t.handlers->cancelled()) {
        t.cancelled = true;
        return 0;
    }
    if (t.handlers->onBody && !t.handlers->onBody(std::string_view(data, n))) {
        t.aborted = true;
        return 0;
    }
    return n;
}

// libcurl was built with a fixed CA bundle; the variables OpenSSL (and the
// curl tool) honour still choose another, as a user or packager expects.
void useTrustStoreFromEnvironment(CURL* c) {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* file = std::getenv(name);
        if (file && *file) {
            curl_easy_setopt(c, CURLOPT_CAINFO, file);
            break;
        }
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
}

}  // namespace

Status HttpGet(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers) {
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
    Transfer t{c, &handlers};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM: other threads run
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.httpsOnly ? "https" : "http,https");
    // A download begun over HTTPS stays on HTTPS.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    useTrustStoreFromEnvironment(c);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);  // the body's bytes as sent
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (handlers.cancelled) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    const CURLcode rc = curl_easy_perform(c);
    if (t.cancelled) return Error{"cancelled"};
    if (t.aborted) return Error{"aborted"};
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error{"timed out"};
    if (rc == CURLE_TOO_MANY_REDIRECTS) return Error{"too many redirects"};
    // A redirect to another scheme than the ones allowed.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && options.httpsOnly) return Error{"https required"};
    if (rc != CURLE_OK) return Error{errorText[0] ? errorText : curl_easy_strerror(rc)};
    // A response without a body never reached onData.
    if (!announce(t)) return Error{"aborted"};
    if (!t.announced) return Error{"no final response"};
    return {};
}

}  // namespace mivra::platform
