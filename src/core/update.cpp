/*
 * Carries out each self-update step through the hooks of an UpdateSystem, so tests can replace the
 * network, the renames and the process starts. A check asks the server for one number of seconds
 * and compares it with the executable's write time. A download streams into "<exe>.new", takes the
 * executable's permissions and must pass the image, signature and build checks. The swap renames
 * the running file to "<exe>.old" and puts the download in its place; that old build then runs as
 * the restart helper, and a later start removes both leftover files.
 */
#include "core/update.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The check and the signature fetch share this short limit; only the full build gets the longer
// one below.
constexpr auto kCheckTimeLimit = 15s;
constexpr auto kDownloadTimeLimit = 600s;
// The check's answer is a decimal count of seconds; anything past this is cut.
constexpr size_t kCheckBodyCap = 64;
// A DER ECDSA P-256 signature is about 72 bytes.
constexpr size_t kSignatureCap = 1024;
// Shorter than any real build: what an error page or an empty answer gives.
constexpr int64_t kMinimumBuild = 64;

// The options every request here uses: a fixed user agent, at most 10 redirects, and https only.
platform::HttpGetOptions requestOptions() {
    platform::HttpGetOptions o;
    o.userAgent = "Mivra/update";
    o.maxRedirects = 10;
    o.httpsOnly = true;
    return o;
}

Status httpGet(const UpdateSystem& sys, const std::string& path, std::chrono::milliseconds limit,
               platform::HttpGetHandlers handlers, const Cancelled& cancelled) {
    if (sys.packaged || sys.baseUrl.empty()) return Error{"no update address"};
    if (!sys.httpGet) return Error{"no http client"};
    handlers.cancelled = cancelled;
    return sys.httpGet(sys.baseUrl + path, limit, handlers, requestOptions());
}

// A missing hook and a hook that returns an empty path fail alike.
Result<fs::path> currentExe(const UpdateSystem& sys) {
    fs::path exe = sys.currentExe ? sys.currentExe() : fs::path();
    if (exe.empty()) return Error{"cannot find the running executable"};
    return exe;
}

// Appends to the whole file name rather than replacing the extension: "mivra.exe" becomes
// "mivra.exe.new".
fs::path withSuffix(const fs::path& exe, const char* suffix) {
    fs::path p = exe;
    p += suffix;
    return p;
}

// A missing file and a failed removal are both ignored; the error_code overload keeps it from
// throwing.
void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The hook, when set, replaces std::filesystem::rename entirely; filesystem errors come back as
// their message.
Status renameFile(const UpdateSystem& sys, const fs::path& from, const fs::path& to) {
    if (sys.rename) return sys.rename(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error{ec.message()};
    return {};
}

bool startsWithHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    }
    return true;
}

// The same six characters as isspace in the C locale, without depending on the current locale.
bool isTextSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    // The magnitude may reach 2^63 for a negative number and 2^63 - 1 for a positive one, so both
    // ends of int64_t parse.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests v * 10 + d <= limit without overflowing: for a positive number with v =
        // 922337203685477580, a last digit 7 is accepted and 8 refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negating in unsigned arithmetic lets "-9223372036854775808" reach the smallest int64_t.
    return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// An unsigned decimal 32-bit number, digits only.
std::optional<uint32_t> parseUint32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // v is at most 0xffffffff before this step, so v * 10 + 9 fits in 64 bits and the test
        // after it refuses "4294967296".
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xffffffffu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// The detached signature beside the latest build.
Result<std::string> fetchSignature(const UpdateSystem& sys, const Cancelled& cancelled) {
    int status = 0;
    std::string body;
    platform::HttpGetHandlers h;
    h.onResponse = [&](int code, int64_t) {
        status = code;
        // Any status other than 200 stops the transfer before a body is read.
        return code == 200;
    };
    h.onBody = [&](std::string_view chunk) {
        body.append(chunk);
        // The whole chunk is kept, and the transfer stops once the body has grown past the cap.
        return body.size() <= kSignatureCap;
    };
    Status got = httpGet(sys, "/releases/last.sig", kCheckTimeLimit, h, cancelled);
    // The HTTP status is reported in place of the transfer's own error; a status of 0 means
    // onResponse was never reached.
    if (status != 0 && status != 200) return Error{"signature failed: HTTP " + std::to_string(status)};
    // An oversized body was stopped by onBody itself, so its size is named ahead of the failure
    // that stop caused.
    if (body.size() > kSignatureCap) return Error{"signature too large"};
    if (!got) return got.error();
    return body;
}

// The checks a download passes before it may replace the running program.
Status verifyDownload(const UpdateSystem& sys, const fs::path& file, const Cancelled& cancelled) {
    // The local image check comes first, so a download of the wrong kind fails without fetching
    // the signature.
    if (Status s = CheckExecutableImage(file, sys.executableKind); !s) return s;
    // Without a signature hook nothing is fetched; verifyBuild runs last, only after the signature
    // held.
    if (sys.verifySignature) {
        auto signature = fetchSignature(sys, cancelled);
        if (!signature) return signature.error();
        if (Status s = sys.verifySignature(file, *signature); !s) return s;
    }
    if (sys.verifyBuild) return sys.verifyBuild(file);
    return {};
}

}  // namespace

std::string UpdateBaseUrl(const std::string& built, const std::function<void(const std::string&)>& warn) {
    const char* env = std::getenv("MIVRA_UPDATE_URL");
    std::string url = built;
    if (env && *env) {
        // A value of another scheme is reported and the built address kept, so the override can
        // only point at an https address.
        if (startsWithHttps(env)) {
            url = env;
        } else {
            const std::string message = "MIVRA_UPDATE_URL ignored: not an https address; updates come from " + built;
            if (warn) {
                warn(message);
            } else {
                std::fprintf(stderr, "%s\n", message.c_str());
            }
        }
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

Result<int64_t> remoteReleaseTime(const UpdateSystem& sys, const Cancelled& cancelled) {
    int status = 0;
    std::string body;
    platform::HttpGetHandlers h;
    h.onResponse = [&](int code, int64_t) {
        status = code;
        return code == 200;
    };
    h.onBody = [&](std::string_view chunk) {
        // Keeps at most what is left under the cap: with 60 bytes held and a 10-byte chunk, 4 are
        // kept and the transfer is stopped.
        body.append(chunk.substr(0, kCheckBodyCap - body.size()));
        return body.size() < kCheckBodyCap;  // the rest is not read
    };
    Status got = httpGet(sys, "/releases/check", kCheckTimeLimit, h, cancelled);
    if (status != 0 && status != 200) return Error{"check failed: HTTP " + std::to_string(status)};
    // When the cap was reached the transfer failed only because onBody stopped it, so that error
    // is ignored and the 64 bytes are parsed instead.
    if (!got && body.size() < kCheckBodyCap) return got.error();
    std::string_view text(body);
    while (!text.empty() && isTextSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTextSpace(text.back())) text.remove_suffix(1);
    // Surrounding whitespace is trimmed first, so "1234\n" gives 1234; a sign parses but zero and
    // negatives are refused next.
    auto value = parseInt64(text);
    if (!value || *value < 1) return Error{"bad filemtime"};
    return *value;
}

Result<int64_t> localExeTime(const UpdateSystem& sys) {
    auto exe = currentExe(sys);
    if (!exe) return exe.error();
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(*exe, ec);
    if (ec) return Error{ec.message()};
    // The file clock is converted to the system clock so the value counts from the same 1970 epoch
    // as the server's; floor drops the fraction, e.g. 999.7 s gives 999.
    const auto sys_time = std::chrono::file_clock::to_sys(t);
    return std::chrono::floor<std::chrono::seconds>(sys_time).time_since_epoch().count();
}

Result<bool> NeedsUpdate(const UpdateSystem& sys, const Cancelled& cancelled) {
    auto remote = remoteReleaseTime(sys, cancelled);
    if (!remote) return remote.error();
    auto local = localExeTime(sys);
    if (!local) return local.error();
    // The server is asked before the local file is read, so a network failure is reported first;
    // equal times, e.g. 1000 and 1000, need no update.
    return *local < *remote;
}

Result<fs::path> DownloadUpdate(const UpdateSystem& sys, const std::function<void(int64_t, int64_t)>& progress,
                                const Cancelled& cancelled) {
    auto exe = currentExe(sys);
    if (!exe) return exe.error();
    // A file left by an earlier attempt is removed before the request.
    const fs::path target = withSuffix(*exe, ".new");
    removeQuietly(target);

    std::ofstream out;
    int status = 0;
    int64_t done = 0, total = -1;
    std::optional<Error> failure;
    platform::HttpGetHandlers h;
    // The file is created only once a 200 arrives, so a refused request leaves nothing on disk;
    // `length` becomes the total given to progress.
    h.onResponse = [&](int code, int64_t length) {
        status = code;
        if (code != 200) return false;
        total = length;
        out.open(target, std::ios::binary | std::ios::trunc);
        if (!out) failure = Error{"cannot create " + pathToUtf8(target)};
        return !failure;
    };
    h.onBody = [&](std::string_view chunk) {
        // Checked for every chunk as well as by the client, so a cancel leaves a "cancelled"
        // failure that is reported ahead of the transfer's own error.
        if (cancelled && cancelled()) {
            failure = Error{"cancelled"};
            return false;
        }
        // Progress counts bytes received and is reported before the chunk is written.
        done += static_cast<int64_t>(chunk.size());
        if (progress) progress(done, total);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) failure = Error{"write failed"};
        return !failure;
    };
    Status got = httpGet(sys, "/releases/last", kDownloadTimeLimit, h, cancelled);
    // A non-200 answer never opened the file, so it can return before the cleanup helper.
    if (status != 0 && status != 200) return Error{"download failed: HTTP " + std::to_string(status)};
    // Closes the partial file before removing it, so each failure below leaves no "<exe>.new".
    auto fail = [&](Error e) -> Result<fs::path> {
        if (out.is_open()) out.close();
        removeQuietly(target);
        return e;
    };
    if (failure) return fail(*failure);
    if (!got) return fail(got.error());
    // Reached when the client reported success although onResponse never saw a 200.
    if (!out.is_open()) return fail(Error{"no response"});
    // The read that found the end of the body.
    if (progress) progress(done, total);
    out.close();
    // Closing flushes the stream, so a failed final write shows only here.
    if (out.fail()) return fail(Error{"write failed"});
    // A connection that ended early without an error of its own: the rest
    // of a declared length, or of the program's image, never came.
    if (total >= 0 && done != total) return fail(Error{"download incomplete"});
    // With no declared length (total -1) the check above is skipped and only this floor remains,
    // e.g. a 30-byte error page fails here while 4800 of a declared 5000 bytes failed above.
    if (done < kMinimumBuild) return fail(Error{"download too small"});

    // The new build must be as runnable as the one it replaces (on Linux a
    // fresh file has no execute bits).
    std::error_code ec;
    // The running executable's permission bits replace the download's; failing to read or to set
    // them drops the download.
    const fs::perms perms = fs::status(*exe, ec).permissions();
    if (!ec) fs::permissions(target, perms, fs::perm_options::replace, ec);
    if (ec) return fail(Error{ec.message()});
    // The checks run on the finished file with its final permissions, and a failure removes it
    // like any other.
    if (Status s = verifyDownload(sys, target, cancelled); !s) return fail(s.error());
    return target;
}

Result<fs::path> ReplaceRunningExe(const UpdateSystem& sys, const fs::path& downloaded) {
    auto exe = currentExe(sys);
    if (!exe) return exe.error();
    // Renaming the running executable away first frees its name for the download.
    const fs::path old = withSuffix(*exe, ".old");
    removeQuietly(old);
    if (Status s = renameFile(sys, *exe, old); !s) return s.error();
    // When the second rename fails the first is undone so the executable's name is not left empty;
    // the result of undoing is not checked.
    if (Status s = renameFile(sys, downloaded, *exe); !s) {
        (void)renameFile(sys, old, *exe);
        return s.error();
    }
    return *exe;
}

Status StartRestartHelper(const UpdateSystem& sys, const fs::path& exe) {
    // After ReplaceRunningExe the running program sits at "<exe>.old", so the helper is this same
    // old build, given this process's ID and the path of the new one.
    if (!sys.startDetached || !sys.currentPid) return Error{"cannot start processes"};
    return sys.startDetached(withSuffix(exe, ".old"),
                             {"--restart-after", std::to_string(sys.currentPid()), pathToUtf8(exe)});
}

std::pair<bool, Status> RunRestartHelper(const UpdateSystem& sys, const std::vector<std::string>& args) {
    // {false, {}} tells the caller the arguments are not the helper's, so ordinary startup goes
    // on.
    if (args.empty() || args[0] != "--restart-after") return {false, {}};
    if (args.size() != 3) return {true, Error{"--restart-after requires a process ID and executable"}};
    auto pid = parseUint32(args[1]);
    // Only digits are accepted and 0 is refused, so "-5", "12a" and "0" fail; the bad argument is
    // quoted in the message.
    if (!pid || *pid == 0) return {true, Error{"invalid --restart-after process ID " + quoteArgument(args[1])}};
    if (!sys.waitForExit || !sys.startProgram) return {true, Error{"cannot wait for processes"}};
    // A failed wait ends the helper without starting the new build.
    if (Status s = sys.waitForExit(*pid); !s) return {true, s};
    // Gives the old process's last handles time to go.
    if (sys.sleep) {
        sys.sleep(250ms);
    } else {
        std::this_thread::sleep_for(250ms);
    }
    // The path arrives as UTF-8 text and is turned back into a path before starting.
    return {true, sys.startProgram(utf8ToPath(args[2]))};
}

void CleanupStaleUpdateFiles(const UpdateSystem& sys) {
    auto exe = currentExe(sys);
    // A missing executable path is ignored like the removal failures, so cleanup never stops a
    // start.
    if (!exe) return;
    removeQuietly(withSuffix(*exe, ".old"));
    removeQuietly(withSuffix(*exe, ".new"));
}

std::string FormatSpeed(int64_t bytes, std::chrono::duration<double> elapsed) {
    const double seconds = elapsed.count();
    // Zero or negative elapsed time gives the dash instead of dividing by it.
    if (seconds <= 0) return "\u2014";
    const double rate = static_cast<double>(bytes) / seconds;
    char text[64];
    // Units are powers of 1024: 1572864 bytes in 1 s gives "1.5 MB/s", 2048 bytes "2 KB/s", 500
    // bytes "500 B/s".
    if (rate >= 1048576) {
        std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1048576);
    } else if (rate >= 1024) {
        std::snprintf(text, sizeof text, "%.0f KB/s", rate / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f B/s", rate);
    }
    return text;
}

std::string quoteArgument(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                q += "\\\"";
                break;
            case '\\':
                q += "\\\\";
                break;
            case '\a':
                q += "\\a";
                break;
            case '\b':
                q += "\\b";
                break;
            case '\f':
                q += "\\f";
                break;
            case '\n':
                q += "\\n";
                break;
            case '\r':
                q += "\\r";
                break;
            case '\t':
                q += "\\t";
                break;
            case '\v':
                q += "\\v";
                break;
            default:
                // Other control bytes become two-digit hex escapes, e.g. byte 1 gives "\x01";
                // bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable.
                if ((c >= 0 && c < 0x20) || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                    q += hex;
                } else {
                    q += c;
                }
        }
    }
    return q + "\"";
}

}  // namespace mivra
