#include "core/system_naming.h"

#include <array>

namespace mivra {

namespace {

// The desktop starts the program when the user logs in; there is no
// "Windows startup" here.
constexpr std::array<systemText, 1> kTexts{{
    {"settings.autostartRun", "Launch at login", "Запускать при входе в систему"},
}};

}  // namespace

std::span<const systemText> systemTexts() { return kTexts; }

// Executables carry no extension here, and "*.*" would hide every name
// without a dot, FFmpeg's own included.
executableDialog ffmpegPickDialog() { return {"ffmpeg", {{"ffmpeg", "ffmpeg"}, {"All files (*)", "*"}}}; }

std::string_view ffmpegExecutableName() { return "ffmpeg"; }

}  // namespace mivra
