// What the user reads that names the operating system: texts that would be
// untrue on another system, what the FFmpeg executable is called and how it
// is offered in the open-file dialog. Each system's build supplies its own
// answers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialogs.h"

namespace mivra {

struct systemText {
    std::string_view key;
    std::string_view en;
    std::string_view ru;
};

// Entries that replace the text table's entry of the same key.
std::span<const systemText> systemTexts();

struct executableDialog {
    std::string title;
    std::vector<platform::FileFilter> filters;
};

// The dialog in which the user points at an FFmpeg executable.
executableDialog ffmpegPickDialog();

// The FFmpeg executable's file name: what is looked for beside the program,
// the name a download is kept under and the entry taken from its archive.
std::string_view ffmpegExecutableName();

}  // namespace mivra
