#include "core/ffmpeg.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "core/utf8_path.h"
#include "core/zip_reader.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

// The whole download, connection to last byte; the archive is about 100 MB.
constexpr std::chrono::seconds kFfmpegDownloadTimeLimit{600};

bool fileExists(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool counts(const std::string& configured) {
    return !configured.empty() && configured != "ffmpeg" && fileExists(utf8ToPath(configured));
}

std::string discoverFFmpeg(const FFmpegSystem& sys) {
    if (!sys.exeDir.empty()) {
        for (const fs::path& p : {sys.exeDir / sys.executableName, sys.exeDir / "bin" / sys.executableName}) {
            if (fileExists(p)) return pathToUtf8(p);
        }
    }
    if (!sys.downloadPath.empty() && fileExists(sys.downloadPath)) return pathToUtf8(sys.downloadPath);
    if (sys.findOnSearchPath) return sys.findOnSearchPath("ffmpeg");
    return "";
}

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The probe's first line is "ffmpeg version <version> Copyright ...".
std::string versionFromOutput(const std::string& output) {
    const std::string line = output.substr(0, output.find_first_of("\r\n"));
    std::vector<std::string> fields;
    for (size_t i = 0; i < line.size();) {
        if (isLineSpace(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !isLineSpace(line[end])) ++end;
        fields.push_back(line.substr(i, end - i));
        i = end;
    }
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == "version") return fields[i + 1];
    }
    return line;
}

// Counts the body on its way to the archive file and reports progress.
struct progressReader {
    int64_t total = -1;  // the declared length; -1 when none was declared
    int64_t done = 0;
    std::function<void(int64_t, int64_t)> cb;

    // One chunk of the body; an empty one marks its end.
    void Read(std::string_view chunk) {
        done += static_cast<int64_t>(chunk.size());
        if (cb) cb(done, total);
    }
};

// A name of `prefix` and 64 random bits.
fs::path randomName(std::random_device& random, const std::string& prefix, const std::string& suffix) {
    const uint64_t r = (uint64_t{random()} << 32) ^ random();
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(r));
    return prefix + part + suffix;
}

// The downloaded archive, alone in a folder "mivra-ffmpeg-<random>" of the
// temporary folder that this run has just made and only its owner may
// enter: nothing planted there beforehand (a link to another file, say) can
// be written through. Removed with its folder when it goes out of scope,
// whatever happened; the stream must be closed by then.
class TempArchive {
public:
    explicit TempArchive(ffmpegLeftovers& leftovers) : leftovers_(leftovers) {}
    TempArchive(const TempArchive&) = delete;
    TempArchive& operator=(const TempArchive&) = delete;
    ~TempArchive() {
        if (!dir_.empty()) leftovers_.drop(dir_);
    }

    Status Create(const fs::path& tempDir, std::ofstream& out) {
        if (tempDir.empty()) return Error{"cannot create temporary file"};
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path candidate = tempDir / randomName(random, "mivra-ffmpeg-", "");
            std::error_code ec;
            // False for any name that exists already, a link included.
            if (!fs::create_directory(candidate, ec)) {
                if (ec) return Error{"cannot create temporary file"};
                continue;
            }
            if (!leftovers_.add(candidate)) {
                fs::remove(candidate, ec);
                return Error{"quitting"};
            }
            dir_ = candidate;
            fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (ec) return Error{"cannot create temporary file"};
            path_ = dir_ / "ffmpeg.zip";
            out.open(path_, std::ios::binary | std::ios::trunc);
            if (!out) return Error{"cannot create temporary file"};
            return {};
        }
        return Error{"cannot create temporary file"};
    }

    const fs::path& path() const { return path_; }

private:
    ffmpegLeftovers& leftovers_;
    fs::path dir_;
    fs::path path_;
};

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// rwxr-xr-x: the download is a program to run. Windows ignores the
// execute bits.
constexpr fs::perms kExecutablePerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;

// No FFmpeg build comes near this; an entry claiming more is no program of ours.
constexpr uint32_t kMaxFFmpegSize = 512u << 20;

}  // namespace

bool ffmpegLeftovers::add(const fs::path& path) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    paths_.insert(path);
    return true;
}

void ffmpegLeftovers::drop(const fs::path& path) {
    std::error_code ec;
    std::lock_guard lock(mu_);
    fs::remove_all(path, ec);
    paths_.erase(path);
}

bool ffmpegLeftovers::closed() {
    std::lock_guard lock(mu_);
    return closed_;
}

void ffmpegLeftovers::removeAllAndClose() {
    std::lock_guard lock(mu_);
    closed_ = true;
    std::error_code ec;
    for (const fs::path& path : paths_) fs::remove_all(path, ec);
    paths_.clear();
}

FFmpegProvider::FFmpegProvider(FFmpegSystem system) : sys_(std::move(system)) {}

std::string FFmpegProvider::discovered() const {
    std::lock_guard lock(mu_);
    if (!done_) {
        path_ = discoverFFmpeg(sys_);
        done_ = true;
    }
    return path_;
}

// Extracts under a temporary name beside dst and renames it into place, so
// that an interrupted extraction never leaves a truncated program at the
// name that discovery trusts.
Status FFmpegProvider::extract(const fs::path& zipPath, const fs::path& dst) {
    auto zip = ZipReader::Open(zipPath);
    if (!zip) return zip.error();
    for (const ZipReader::Entry& entry : zip->entries()) {
        if (!lowerAscii(entry.name).ends_with(sys_.archiveSuffix)) continue;
        if (entry.size > kMaxFFmpegSize) return Error{sys_.executableName + " in archive too large"};
        std::random_device random;
        const fs::path part = dst.parent_path() / randomName(random, "." + pathToUtf8(dst.filename()) + "-", ".part");
        if (!leftovers_.add(part)) return Error{"quitting"};
        Status s = zip->ExtractTo(entry, part);
        std::error_code ec;
        if (s) {
            fs::permissions(part, kExecutablePerms, fs::perm_options::replace, ec);
            if (ec) s = Error{"cannot make ffmpeg executable"};
        }
        if (s) {
            fs::rename(part, dst, ec);
            if (ec) s = Error{"cannot install ffmpeg"};
        }
        leftovers_.drop(part);
        return s;
    }
    return Error{sys_.executableName + " not found in archive"};
}

void FFmpegProvider::RemoveDownloadLeftovers() { leftovers_.removeAllAndClose(); }

std::string FFmpegProvider::Resolve(const std::string& configured) const {
    if (counts(configured)) return configured;
    std::string found = discovered();
    // A bare name leaves the lookup to the process start, which fails with
    // the system's not-found error when there is none.
    return found.empty() ? "ffmpeg" : found;
}

bool FFmpegProvider::CanDownload() const { return !sys_.downloadUrl.empty(); }

bool FFmpegProvider::Has(const std::string& configured) const { return counts(configured) || !discovered().empty(); }

std::pair<std::string, bool> FFmpegProvider::Version(const std::string& configured) const {
    if (!Has(configured)) return {"", false};
    if (!sys_.startProcess) return {"", false};

    std::mutex outputMu;
    std::string output;
    platform::ProcessStreams streams;
    streams.onStdout = [&](std::string_view chunk) {
        std::lock_guard lock(outputMu);
        output.append(chunk);
    };
    auto process = sys_.startProcess(Cmd(configured, {"-hide_banner", "-version"}), std::move(streams));
    if (!process) return {"", false};
    const int code = (*process)->Wait();
    process.value().reset();

    std::lock_guard lock(outputMu);
    // A probe that failed but printed something still shows an FFmpeg.
    if (code != 0 && output.empty()) return {"", false};
    return {versionFromOutput(output), true};
}

platform::Command FFmpegProvider::Cmd(const std::string& configured, std::vector<std::string> args) const {
    return {Resolve(configured), std::move(args)};
}

Result<std::string> FFmpegProvider::Download(const std::function<void(int64_t, int64_t)>& progress) {
    const fs::path dst = sys_.downloadPath;
    if (dst.empty()) return Error{"no cache dir"};
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return Error{ec.message()};
    if (!sys_.httpGet) return Error{"no http client"};

    TempArchive archive(leftovers_);  // declared before the stream: removed after it is closed
    std::ofstream out;
    progressReader body{-1, 0, progress};
    int status = 0;
    std::optional<Error> failure;
    platform::HttpGetHandlers handlers;
    handlers.onResponse = [&](int code, int64_t length) {
        status = code;
        if (code != 200) return false;
        body.total = length;
        if (Status s = archive.Create(sys_.tempDir, out); !s) {
            failure = s.error();
            return false;
        }
        return true;
    };
    handlers.onBody = [&](std::string_view chunk) {
        if (leftovers_.closed()) {
            failure = Error{"quitting"};
            return false;
        }
        body.Read(chunk);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            failure = Error{"write failed"};
            return false;
        }
        return true;
    };
    // Quitting also ends a transfer that waits for the server.
    handlers.cancelled = [this] { return leftovers_.closed(); };
    Status got = sys_.httpGet(sys_.downloadUrl, kFfmpegDownloadTimeLimit, handlers);
    if (status != 0 && status != 200) return Error{"download failed: HTTP " + std::to_string(status)};
    if (failure) return *failure;
    if (!got) return got.error();
    if (!out.is_open()) return Error{"no response"};
    body.Read({});
    out.close();
    if (out.fail()) return Error{"write failed"};

    if (Status s = extract(archive.path(), dst); !s) return s.error();

    std::string path = pathToUtf8(dst);
    std::lock_guard lock(mu_);
    path_ = path;
    done_ = true;
    return path;
}

}  // namespace mivra
