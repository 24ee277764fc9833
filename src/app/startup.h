// The process entry's steps, shared by every platform's main().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/backend.h"

namespace mivra {

// Runs the program and returns its exit code: 0 for a normal end and for a
// second instance, 1 when start-up failed.
int RunMain(platform::Backend& backend, const std::vector<std::string>& args, AppServices services = {});

// Writes the embedded file "files/<name>" into dir, replacing (never
// following) whatever is at that name; the full path, or empty when reading
// or writing failed.
std::string writeAsset(const std::filesystem::path& dir, const std::string& name);

struct IconPaths {
    std::string tray;
    std::string app;
};

// Writes tray.ico and app.ico into <temp>/Mivra, where the toolkit and the
// web windows load them by path; nothing when tempDir is empty.
IconPaths extractIcons(const std::filesystem::path& tempDir);

}  // namespace mivra
