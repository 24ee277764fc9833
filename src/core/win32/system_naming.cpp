#include "core/system_naming.h"

namespace mivra {

// The text table is written for Windows; nothing to replace.
std::span<const systemText> systemTexts() { return {}; }

executableDialog ffmpegPickDialog() {
    return {"ffmpeg.exe", {{"ffmpeg (ffmpeg.exe)", "ffmpeg.exe"}, {"All files (*.*)", "*.*"}}};
}

}  // namespace mivra
