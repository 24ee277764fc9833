// A folder on disk served as a file set.
#pragma once

#include <filesystem>

#include "web/file_set.h"

namespace mivra::http {

class diskFolder : public fileSet {
public:
    explicit diskFolder(std::filesystem::path root) : root_(std::move(root)) {}

    std::variant<openedFile, fileFailure> open(std::string_view name) const override;
    std::variant<std::vector<dirEntry>, fileFailure> list(std::string_view name) const override;

private:
    std::optional<std::filesystem::path> resolve(std::string_view name) const;

    std::filesystem::path root_;
};

// One file (or folder) at a known path, read fresh from disk.
std::variant<openedFile, fileFailure> openDiskFile(const std::filesystem::path& path);

// Whether a name can be looked up under the root without leaving it on any
// system: its elements are non-empty, valid UTF-8, not made of dots and
// spaces alone (Windows trims trailing ones, which turns ".. " into ".."), and
// hold no NUL, backslash or colon (separators, drive letters and streams on
// Windows).
bool isSafeName(std::string_view name);

}  // namespace mivra::http
