#include "platform/ffmpeg_system.h"

#include <string>

#include "core/system_naming.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace mivra::platform {

// Set by the build: the Windows address by default; on Linux empty unless a
// packager points it at an archive holding bin/ffmpeg, and without it there
// is no download and the user is told to install the system's package.
#ifndef MIVRA_FFMPEG_DOWNLOAD_URL
#error "the build defines MIVRA_FFMPEG_DOWNLOAD_URL"
#endif

FFmpegSystem NativeFFmpegSystem(const UserFolders& folders) {
    FFmpegSystem s;
    const std::string name(ffmpegExecutableName());
    if (std::filesystem::path exe = ExecutablePath(); !exe.empty()) s.exeDir = exe.parent_path();
    // %LocalAppData%\Mivra\ffmpeg.exe; $XDG_DATA_HOME/Mivra/ffmpeg, else
    // ~/.local/share/Mivra/ffmpeg
    if (folders.localData) s.downloadPath = *folders.localData / "Mivra" / name;
    s.executableName = name;
    s.archiveSuffix = "bin/" + name;
    s.tempDir = folders.temp;
    s.downloadUrl = MIVRA_FFMPEG_DOWNLOAD_URL;
    s.findOnSearchPath = FindOnSearchPath;
    s.startProcess = StartProcess;
    s.httpGet = HttpGet;
    return s;
}

}  // namespace mivra::platform
