// Which FFmpeg executable runs, its version, and downloading it into the
// per-user data folder when there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace mivra {

// What provisioning needs from the system; installed once at start-up
// (tests install their own).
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

void SetFFmpegSystem(FFmpegSystem system);

std::string ResolveFFmpeg(const std::string& configured);
bool HasFFmpeg(const std::string& configured);
// (version, found)
std::pair<std::string, bool> FFmpegVersion(const std::string& configured);
platform::Command FFmpegCmd(const std::string& ffmpegPath, std::vector<std::string> args);

// Whether this build knows where to download FFmpeg for this system; when
// not, the user installs it by other means.
bool CanDownloadFFmpeg();

// Downloads and unpacks FFmpeg; long-running, for a background task. The
// callback gets (done, total), total -1 when the server declared no length.
Result<std::string> DownloadFFmpeg(const std::function<void(int64_t done, int64_t total)>& progress);

// Removes the files of a download still in progress (its archive, a
// program half extracted) and makes it fail from now on. Called at quit,
// which does not wait for the download.
void RemoveFFmpegDownloadLeftovers();

// Forgets what discovery found, so the next call searches again. Tests only:
// the program itself keeps the first answer for its whole life.
void ResetFFmpegDiscoveryForTesting();

}  // namespace mivra
