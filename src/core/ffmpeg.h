// Which FFmpeg executable runs, its version, and downloading it into the
// per-user data folder when there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace mivra {

// What provisioning needs from the system: the program's comes from the
// platform (platform::NativeFFmpegSystem), tests make their own of fakes.
struct FFmpegSystem {
    std::filesystem::path exeDir;        // the running executable's folder; empty when unknown
    std::filesystem::path downloadPath;  // where a download goes; empty when there is no cache folder
    std::string executableName;          // "ffmpeg.exe" / "ffmpeg"
    std::string archiveSuffix;           // "bin/ffmpeg.exe" / "bin/ffmpeg", matched lower-cased
    std::filesystem::path tempDir;       // for the downloaded archive
    std::string downloadUrl;
    std::function<std::string(const std::string&)> findOnSearchPath;
    platform::ProcessStarter startProcess;
    platform::HttpGetter httpGet;
};

// Files of a download in progress: the archive's folder and the program
// being extracted. Quitting removes whatever is still listed before it waits
// for the download's task; after that nothing new may be listed and the
// download fails.
class ffmpegLeftovers {
public:
    // False once closed: the caller must not create the file.
    bool add(const std::filesystem::path& path);
    // Removes the file (or folder) and forgets it.
    void drop(const std::filesystem::path& path);
    bool closed();
    // Removes every listed file and refuses new ones from now on.
    void removeAllAndClose();

private:
    std::mutex mu_;
    std::set<std::filesystem::path> paths_;
    bool closed_ = false;
};

// The FFmpeg that the program runs on one system: the configured executable
// or the one discovery finds, its version, and a download into the per-user
// data folder when there is none. The program makes one at start-up and
// hands it to whatever runs FFmpeg; each test makes its own. Discovery runs
// once, on the first question, and its answer is kept until a download
// replaces it.
// Has, CanDownload and Download are what the recording command asks before
// a recording; tests of that command put a provider of their own in place.
class FFmpegProvider {
public:
    // The empty system finds nothing and cannot download.
    explicit FFmpegProvider(FFmpegSystem system = {});
    virtual ~FFmpegProvider() = default;
    FFmpegProvider(const FFmpegProvider&) = delete;
    FFmpegProvider& operator=(const FFmpegProvider&) = delete;

    std::string Resolve(const std::string& configured) const;
    virtual bool Has(const std::string& configured) const;
    // (version, found)
    std::pair<std::string, bool> Version(const std::string& configured) const;
    platform::Command Cmd(const std::string& configured, std::vector<std::string> args) const;

    // Whether this build knows where to download FFmpeg for this system;
    // when not, the user installs it by other means.
    virtual bool CanDownload() const;

    // Downloads and unpacks FFmpeg; long-running, for a background task. The
    // callback gets (done, total), total -1 when the server declared no
    // length.
    virtual Result<std::string> Download(const std::function<void(int64_t done, int64_t total)>& progress);

    // Removes the files of a download still in progress (its archive, a
    // program half extracted) and makes it fail from now on, a transfer
    // waiting for the server included. Called at quit, which then waits for
    // the download's task to end.
    void RemoveDownloadLeftovers();

private:
    std::string discovered() const;
    Status extract(const std::filesystem::path& zipPath, const std::filesystem::path& dst);

    const FFmpegSystem sys_;
    // The discovery cache: filled by the first discovery, replaced only by a
    // successful download. The search runs under the lock, so concurrent
    // first callers wait for one search and share its answer.
    mutable std::mutex mu_;
    mutable std::string path_;
    mutable bool done_ = false;
    ffmpegLeftovers leftovers_;
};

}  // namespace mivra
