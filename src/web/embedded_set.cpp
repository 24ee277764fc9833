/*
 * Serves a fixed list of built-in files as a read-only tree. Load looks up each name once and
 * keeps a span over its bytes. open matches a name exactly, or treats it as a folder when some
 * file name begins with that name plus a slash. list builds a folder's entries from those same
 * name prefixes. Folders have no record of their own and exist only through the file names below
 * them.
 */
#include "web/embedded_set.h"

#include <algorithm>
#include <cstring>

#include "core/embedded.h"

namespace mivra::http {
namespace {

// Reads from a span it does not own, so the built-in bytes must outlive every BodySource handed
// out by open.
class memoryFile : public BodySource {
public:
    explicit memoryFile(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) override {
        // An offset at or past the end yields 0 bytes rather than an error. Otherwise n is the
        // smaller of the buffer and what remains: a 10-byte buffer at offset 8 of a 12-byte file
        // gets 4 bytes.
        if (offset >= bytes_.size()) return size_t{0};
        size_t n = std::min<uint64_t>(buffer.size(), bytes_.size() - offset);
        std::memcpy(buffer.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const unsigned char> bytes_;
};

// "" for the root, else the name followed by '/'.
std::string folderPrefix(std::string_view name) { return name.empty() ? std::string() : std::string(name) + "/"; }

}  // namespace

Result<std::unique_ptr<embeddedSet>> embeddedSet::Load(const std::string& prefix,
                                                       const std::vector<std::string>& names) {
    if (names.empty()) return Error{"no built-in web pages"};
    std::vector<file> files;
    for (const std::string& name : names) {
        auto bytes = EmbeddedFile(prefix + name);
        if (!bytes) return Error{"built-in file missing: " + prefix + name};
        files.push_back({name, *bytes});
    }
    return std::unique_ptr<embeddedSet>(new embeddedSet(std::move(files)));
}

bool embeddedSet::isDir(std::string_view name) const {
    std::string p = folderPrefix(name);
    // For the root the prefix is empty, so any file at all makes "" a folder.
    return std::any_of(files_.begin(), files_.end(), [&](const file& f) { return f.name.starts_with(p); });
}

std::variant<openedFile, fileFailure> embeddedSet::open(std::string_view name) const {
    for (const file& f : files_) {
        if (f.name == name)
            return openedFile{{false, f.bytes.size(), std::nullopt}, std::make_shared<memoryFile>(f.bytes)};
    }
    if (isDir(name)) return openedFile{{true, 0, std::nullopt}, nullptr};
    return fileFailure::notFound;
}

std::variant<std::vector<dirEntry>, fileFailure> embeddedSet::list(std::string_view name) const {
    if (!isDir(name)) return fileFailure::notFound;
    std::string p = folderPrefix(name);
    std::vector<dirEntry> entries;
    for (const file& f : files_) {
        if (!f.name.starts_with(p)) continue;
        // For folder "a", file "a/b/c.js" leaves rest "b/c.js" and yields the folder entry "b",
        // while "a/x" yields the file entry "x".
        std::string rest = f.name.substr(p.size());
        size_t slash = rest.find('/');
        dirEntry e{rest.substr(0, slash), slash != std::string::npos};
        // Several files under one subfolder would each yield that subfolder; this linear search
        // keeps only the first.
        bool seen = std::any_of(entries.begin(), entries.end(), [&](const dirEntry& d) { return d.name == e.name; });
        if (!seen) entries.push_back(e);
    }
    return entries;
}

}  // namespace mivra::http
