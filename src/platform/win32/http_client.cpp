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

bool limitCalls(HINTERNET request, Clock::time_point deadline) {
    const int ms = remainingMs(deadline);
    if (ms == 0) return false;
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
    const std::wstring wideUrl = win32::toUtf16(url);

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return Error{"invalid URL"};
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return Error{"unsupported URL scheme"};
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (options.httpsOnly && !secure) return Error{"https required"};
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    InternetHandle session(openSession(win32::toUtf16(options.userAgent)));
    if (!session) return callFailed("WinHttpOpen");
    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return callFailed("WinHttpConnect");
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return callFailed("WinHttpOpenRequest");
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

}  // namespace mivra::platform
