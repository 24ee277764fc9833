#include "platform/ffmpeg_system.h"

#include "platform/http_client.h"
#include "platform/process.h"

namespace mivra::platform {

// Set by the build (MIVRA_FFMPEG_LINUX_DOWNLOAD_URL, empty unless a packager
// points it at an archive holding bin/ffmpeg): without it there is no
// download and the user is told to install the system's package.
#ifndef MIVRA_FFMPEG_DOWNLOAD_URL
#error "the build defines MIVRA_FFMPEG_DOWNLOAD_URL"
#endif

FFmpegSystem NativeFFmpegSystem(const UserFolders& folders) {
    FFmpegSystem s;
    if (std::filesystem::path exe = ExecutablePath(); !exe.empty()) s.exeDir = exe.parent_path();
    // $XDG_DATA_HOME/Mivra/ffmpeg, else ~/.local/share/Mivra/ffmpeg
    if (folders.localData) s.downloadPath = *folders.localData / "Mivra" / "ffmpeg";
    s.executableName = "ffmpeg";
    s.archiveSuffix = "bin/ffmpeg";
    s.tempDir = folders.temp;
    s.downloadUrl = MIVRA_FFMPEG_DOWNLOAD_URL;
    s.findOnSearchPath = FindOnSearchPath;
    s.startProcess = StartProcess;
    s.httpGet = HttpGet;
    return s;
}

}  // namespace mivra::platform
