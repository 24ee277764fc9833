// A tree of files that the server can serve: a folder on disk or the pages
// built into the executable. Names are cleaned slash-separated paths relative
// to the tree's root, "" naming the root itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/http_message.h"

namespace mivra::http {

enum class fileFailure { notFound, forbidden, failed };

struct fileInfo {
    bool isDir = false;
    uint64_t size = 0;
    // Absent for files without one (the built-in pages).
    std::optional<std::chrono::sys_seconds> modTime;
};

struct dirEntry {
    std::string name;
    bool isDir = false;
};

struct openedFile {
    fileInfo info;
    std::shared_ptr<BodySource> content;  // null for a folder
};

class fileSet {
public:
    virtual ~fileSet() = default;
    virtual std::variant<openedFile, fileFailure> open(std::string_view name) const = 0;
    virtual std::variant<std::vector<dirEntry>, fileFailure> list(std::string_view name) const = 0;
};

}  // namespace mivra::http
