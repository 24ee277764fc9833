#include "core/system_naming.h"

namespace mivra {

// The text table is written for Windows; nothing to replace.
std::span<const systemText> systemTexts() { return {}; }

executableDialog ffmpegPickDialog() {
    return {"ffmpeg.exe", {{"ffmpeg (ffmpeg.exe)", "ffmpeg.exe"}, {"All files (*.*)", "*.*"}}};
}

std::string_view ffmpegExecutableName() { return "ffmpeg.exe"; }

}  // namespace mivra
