// HttpGet on WinHTTP's synchronous calls. WinHTTP has time limits per call
// only, so each blocking call gets what is left of the overall limit and the
// body loop checks the deadline after every read.
#include "platform/http_client.h"

#include "platform/win32/win32_backend.h"
// After <windows.h>, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <optional>

#include "core/unique_resource.h"

namespace mivra::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct CloseInternetHandle {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueResource<HINTERNET, CloseInternetHandle>;

Error callFailed(const char* call) {
    const DWORD code = GetLastError();
    // Wine reports a socket's own time-out (WSAETIMEDOUT) where Windows
    // says ERROR_WINHTTP_TIMEOUT.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return Error{"timed out"};
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: %lu", call, static_cast<unsigned long>(code));
    return Error{text};
}

// What is left of the overall limit, for WinHTTP's per-call limits; 0 once
// the deadline has passed.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Each blocking call may take what is left of the overall limit, and no more
// than `cap`; false once the deadline has passed.
bool limitCalls(HINTERNET request, Clock::time_point deadline,
                std::chrono::milliseconds cap = std::chrono::milliseconds::max()) {
    const int left = remainingMs(deadline);
    if (left == 0) return false;
    const int ms = static_cast<int>(std::min<long long>(left, cap.count()));
    WinHttpSetTimeouts(request, ms, ms, ms, ms);
    DWORD responseMs = static_cast<DWORD>(ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
    return true;
}

HINTERNET openSession(const std::wstring& agent) {
    // The system's proxy configuration where the system has it (Windows 8.1
    // and later), else the WinHTTP default.
    HINTERNET s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s) {
        s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return s;
}

// A URL taken apart for WinHTTP: the path keeps its query.
struct UrlParts {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
    INTERNET_PORT port = 0;
    std::wstring host;
    std::wstring target;
};

std::optional<UrlParts> crackUrl(const std::string& url) {
    const std::wstring wideUrl = win32::toUtf16(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return std::nullopt;
    UrlParts out;
    out.scheme = parts.nScheme;
    out.port = parts.nPort;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    out.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.target.empty()) out.target = L"/";
    return out;
}

// The session, connection and request handles of one exchange; closed in
// the reverse order.
struct OpenedRequest {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
};

Result<OpenedRequest> openRequest(const UrlParts& url, const std::string& agent, const std::string& verb) {
    OpenedRequest o;
    o.session.reset(openSession(win32::toUtf16(agent)));
    if (!o.session) return callFailed("WinHttpOpen");
    o.connection.reset(WinHttpConnect(o.session.get(), url.host.c_str(), url.port, 0));
    if (!o.connection) return callFailed("WinHttpConnect");
    const std::wstring wideVerb = win32::toUtf16(verb);
    o.request.reset(WinHttpOpenRequest(o.connection.get(), wideVerb.c_str(), url.target.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       url.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!o.request) return callFailed("WinHttpOpenRequest");
    return o;
}

int64_t declaredLength(HINTERNET request) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return -1;
    }
    wchar_t* end = nullptr;
    const long long n = std::wcstoll(text, &end, 10);
    if (end == text || *end != L'\0' || n < 0) return -1;
    return n;
}

bool hasLocation(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

Status HttpGet(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers) {
    return HttpGetWithOptions(url, timeLimit, handlers, {});
}

Status HttpGetWithOptions(const std::string& url, std::chrono::milliseconds timeLimit, const HttpGetHandlers& handlers,
                          const HttpGetOptions& options) {
    const Clock::time_point deadline = Clock::now() + timeLimit;
    const auto parts = crackUrl(url);
    if (!parts) return Error{"invalid URL"};
    if (parts->scheme != INTERNET_SCHEME_HTTP && parts->scheme != INTERNET_SCHEME_HTTPS) {
        return Error{"unsupported URL scheme"};
    }
    if (options.httpsOnly && parts->scheme != INTERNET_SCHEME_HTTPS) return Error{"https required"};
    auto opened = openRequest(*parts, options.userAgent, "GET");
    if (!opened) return opened.error();
    InternetHandle& request = opened->request;
    // Redirects are followed, but a download begun over HTTPS stays on it.
    // Certificate checks keep WinHTTP's default: everything verified.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = static_cast<DWORD>(std::max(options.maxRedirects, 0));
    WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);

    if (handlers.cancelled && handlers.cancelled()) return Error{"cancelled"};
    if (!limitCalls(request.get(), deadline)) return Error{"timed out"};
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return callFailed("WinHttpSendRequest");
    }
    if (!limitCalls(request.get(), deadline)) return Error{"timed out"};
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        // WinHTTP does not say whether a redirect changed the scheme or went
        // past the limit.
        if (GetLastError() == ERROR_WINHTTP_REDIRECT_FAILED) return Error{"redirect refused"};
        return callFailed("WinHttpReceiveResponse");
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return callFailed("WinHttpQueryHeaders");
    }
    // WinHTTP hands over the redirect it stopped following at its limit.
    if (status >= 300 && status <= 399 && hasLocation(request.get())) return Error{"too many redirects"};
    // WinHTTP ends the body quietly when the connection closes before the
    // declared length has come; libcurl calls that an error, and so does this.
    const int64_t length = declaredLength(request.get());
    const int64_t declared = status == 204 || status == 304 ? -1 : length;
    if (handlers.onResponse && !handlers.onResponse(static_cast<int>(status), length)) {
        return Error{"aborted"};
    }

    int64_t received = 0;
    auto ended = [&]() -> Status {
        if (declared >= 0 && received < declared) return Error{"connection closed before the end of the body"};
        return {};
    };
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        if (handlers.cancelled && handlers.cancelled()) return Error{"cancelled"};
        if (!limitCalls(request.get(), deadline)) return Error{"timed out"};
        // Waits for some data only; reading just that much returns at once,
        // where a bigger read may wait to fill the buffer.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return callFailed("WinHttpQueryDataAvailable");
        if (available == 0) return ended();
        DWORD read = 0;
        const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        if (!WinHttpReadData(request.get(), buffer.data(), want, &read)) return callFailed("WinHttpReadData");
        if (read == 0) return ended();
        received += read;
        if (handlers.onBody && !handlers.onBody(std::string_view(buffer.data(), read))) return Error{"aborted"};
        if (remainingMs(deadline) == 0) return Error{"timed out"};
    }
}

namespace {

std::string queryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    std::string out;
    // Header values are ASCII on the wire; anything else is no link anyway.
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

// WinHTTP cannot send a body it was handed piece by piece again, so an
// upload follows no redirect: a 3xx answer is the error "redirect refused".
Result<HttpSendAnswer> HttpSend(const HttpSendRequest& r) {
    const Clock::time_point deadline = Clock::now() + r.timeLimit;
    if (r.method != "POST" && r.method != "PUT") return Error{"unknown method"};
    const auto parts = crackUrl(r.url);
    if (!parts || parts->scheme != INTERNET_SCHEME_HTTPS) return Error{"https required"};
    if (r.cancelled && r.cancelled()) return Error{"cancelled"};

    HANDLE file = INVALID_HANDLE_VALUE;
    int64_t fileSize = 0;
    if (!r.bodyFile.empty()) {
        file = CreateFileW(r.bodyFile.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        if (file == INVALID_HANDLE_VALUE) return Error{"cannot read file"};
        if (!GetFileSizeEx(file, &size)) {
            CloseHandle(file);
            return Error{"cannot read file"};
        }
        fileSize = size.QuadPart;
    }
    struct FileCloser {
        HANDLE h;
        ~FileCloser() {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    } closer{file};
    const int64_t total = static_cast<int64_t>(r.bodyHead.size() + r.bodyTail.size()) + fileSize;
    if (total > 0xFFFFFFFFll) return Error{"file too large"};

    auto opened = openRequest(*parts, r.userAgent, r.method);
    if (!opened) return opened.error();
    InternetHandle& request = opened->request;
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    std::wstring headers;
    if (!r.contentType.empty()) headers += L"Content-Type: " + win32::toUtf16(r.contentType) + L"\r\n";
    for (const std::string& line : r.headers) headers += win32::toUtf16(line) + L"\r\n";

    // No call of the upload waits longer than the stall limit: one that
    // did would have seen no byte for that long.
    if (!limitCalls(request.get(), deadline, r.stallLimit)) return Error{"timed out"};
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(total), 0)) {
        return callFailed("WinHttpSendRequest");
    }
    int64_t sent = 0;
    auto write = [&](const char* data, DWORD n) -> Status {
        while (n > 0) {
            if (r.cancelled && r.cancelled()) return Error{"cancelled"};
            if (!limitCalls(request.get(), deadline, r.stallLimit)) return Error{"timed out"};
            DWORD written = 0;
            if (!WinHttpWriteData(request.get(), data, n, &written)) return callFailed("WinHttpWriteData");
            if (written == 0) return Error{"upload incomplete"};
            data += written;
            n -= written;
            sent += written;
            if (r.onProgress) r.onProgress(sent, total);
        }
        return {};
    };
    if (Status s = write(r.bodyHead.data(), static_cast<DWORD>(r.bodyHead.size())); !s) return s.error();
    std::string buffer(64 * 1024, '\0');
    for (int64_t left = fileSize; left > 0;) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        if (!ReadFile(file, buffer.data(), want, &read, nullptr) || read == 0) return Error{"cannot read file"};
        if (Status s = write(buffer.data(), read); !s) return s.error();
        left -= read;
    }
    if (Status s = write(r.bodyTail.data(), static_cast<DWORD>(r.bodyTail.size())); !s) return s.error();
    if (sent != total) return Error{"upload incomplete"};

    if (!limitCalls(request.get(), deadline, r.stallLimit)) return Error{"timed out"};
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return callFailed("WinHttpReceiveResponse");
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return callFailed("WinHttpQueryHeaders");
    }
    if (status >= 300 && status <= 399) return Error{"redirect refused"};
    HttpSendAnswer answer;
    answer.status = static_cast<int>(status);
    answer.location = queryText(request.get(), WINHTTP_QUERY_LOCATION);
    for (;;) {
        if (r.cancelled && r.cancelled()) return Error{"cancelled"};
        if (!limitCalls(request.get(), deadline, r.stallLimit)) return Error{"timed out"};
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return callFailed("WinHttpQueryDataAvailable");
        if (available == 0) break;
        DWORD read = 0;
        const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        if (!WinHttpReadData(request.get(), buffer.data(), want, &read)) return callFailed("WinHttpReadData");
        if (read == 0) break;
        if (answer.body.size() + read > r.maxAnswer) return Error{"answer too large"};
        answer.body.append(buffer.data(), read);
    }
    return answer;
}

}  // namespace mivra::platform
