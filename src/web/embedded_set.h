// The pages built into the executable, served as a file set.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "web/file_set.h"

namespace mivra::http {

class embeddedSet : public fileSet {
public:
    // The built-in files "<prefix><name>" for each of `names` (slash-separated
    // paths). Fails when there are no names or one of them is not built in.
    static Result<std::unique_ptr<embeddedSet>> Load(const std::string& prefix, const std::vector<std::string>& names);

    std::variant<openedFile, fileFailure> open(std::string_view name) const override;
    std::variant<std::vector<dirEntry>, fileFailure> list(std::string_view name) const override;

private:
    struct file {
        std::string name;
        std::span<const unsigned char> bytes;
    };
    explicit embeddedSet(std::vector<file> files) : files_(std::move(files)) {}
    bool isDir(std::string_view name) const;

    std::vector<file> files_;
};

}  // namespace mivra::http
