/*
 * Serves a directory tree through the fileSet interface. diskFolder::resolve rejects names that
 * fail isSafeName and joins the rest onto the root. open then passes that path to openDiskFile,
 * and list iterates it with a directory_iterator. openDiskFile reports a folder with no source, or
 * a regular file with its size, its modification time and a diskFile that reads through the stream
 * it already opened. Filesystem errors are mapped to notFound, forbidden or failed.
 */
#include "web/disk_folder.h"

#include <fstream>
#include <system_error>

#include "core/utf8_path.h"

namespace mivra::http {
namespace {

namespace fs = std::filesystem;

class diskFile : public BodySource {
public:
    // Owns the open stream. Every ReadAt seeks before reading, so the position left by an earlier
    // read or by the size probe does not matter.
    explicit diskFile(std::ifstream in) : in_(std::move(in)) {}

    Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) override {
        // A previous short read leaves eof set, which would make this seekg fail unless the flags
        // are cleared first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_) return Error{"seek failed"};
        in_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in_.bad()) return Error{"read failed"};
        // gcount can be below the buffer size near the end of the file, and is 0 at or past the
        // end.
        return static_cast<size_t>(in_.gcount());
    }

private:
    std::ifstream in_;
};

// not_a_directory arises when a middle element is a file, as in "a.txt/b", and is treated as not
// found.
fileFailure failureOf(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return fileFailure::notFound;
    if (ec == std::errc::permission_denied) return fileFailure::forbidden;
    return fileFailure::failed;
}

// Floored to whole seconds. When the time cannot be read the result is nullopt, and the file is
// still opened.
std::optional<std::chrono::sys_seconds> modTimeOf(const fs::path& path) {
    std::error_code ec;
    auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte or 0xF8 and above gives 0, which is rejected.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The mask 0x7F >> n keeps the lead byte's payload bits; for n = 2 it is 0x1F.
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 0x2) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond U+10FFFF and
        // UTF-16 surrogates.
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

bool isSafeElement(std::string_view e) {
    if (e.empty() || !validUtf8(e)) return false;
    // Rejects elements made only of dots and spaces, such as ".", "..", "..." or ". ".
    if (e.find_first_not_of(". ") == std::string_view::npos) return false;
    // The explicit length 3 puts NUL into the set; a plain literal would end at it.
    return e.find_first_of(std::string_view("\0\\:", 3)) == std::string_view::npos;
}

}  // namespace

bool isSafeName(std::string_view name) {
    // An empty name is the root itself. A leading, trailing or doubled slash makes an empty
    // element, so "/a", "a/" and "a//b" all fail.
    if (name.empty()) return true;
    size_t pos = 0;
    for (;;) {
        size_t slash = name.find('/', pos);
        // For the last element slash is npos, so the length wraps to a huge value, which substr
        // clamps to the rest of the name.
        if (!isSafeElement(name.substr(pos, slash - pos))) return false;
        if (slash == std::string_view::npos) return true;
        pos = slash + 1;
    }
}

std::variant<openedFile, fileFailure> openDiskFile(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) return failureOf(ec);
    // A folder opens with size 0 and a null source.
    if (fs::is_directory(st)) return openedFile{{true, 0, modTimeOf(path)}, nullptr};
    // Devices, pipes and sockets are no files to serve (on Windows a name
    // like CON opens the console).
    if (!fs::is_regular_file(st)) return fileFailure::notFound;
    std::ifstream in(path, std::ios::binary);
    // Opening fails here only after status succeeded, and that failure is reported as forbidden.
    if (!in) return fileFailure::forbidden;
    // The size comes from seeking to the end. The position this leaves is harmless because ReadAt
    // seeks on every call.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return fileFailure::failed;
    fileInfo info{false, static_cast<uint64_t>(size), modTimeOf(path)};
    return openedFile{info, std::make_shared<diskFile>(std::move(in))};
}

std::optional<fs::path> diskFolder::resolve(std::string_view name) const {
    if (!isSafeName(name)) return std::nullopt;
    fs::path p = root_;
    // The name has already passed isSafeName, so its elements cannot climb out of the root.
    if (!name.empty()) p /= utf8ToPath(name);
    return p;
}

std::variant<openedFile, fileFailure> diskFolder::open(std::string_view name) const {
    auto p = resolve(name);
    if (!p) return fileFailure::notFound;
    return openDiskFile(*p);
}

std::variant<std::vector<dirEntry>, fileFailure> diskFolder::list(std::string_view name) const {
    auto p = resolve(name);
    if (!p) return fileFailure::notFound;
    std::error_code ec;
    fs::directory_iterator it(*p, ec), end;
    if (ec) return failureOf(ec);
    std::vector<dirEntry> entries;
    // The error_code form of increment ends the loop at the end of the folder or on failure. A
    // failure is reported after the loop, and the entries gathered so far are dropped.
    for (; it != end; it.increment(ec)) {
        std::error_code typeEc;
        // is_directory with an error code returns false on error, so an entry whose type cannot be
        // read is listed as a file.
        bool isDir = it->is_directory(typeEc);
        try {
            entries.push_back({pathToUtf8(it->path().filename()), isDir});
        } catch (const std::exception&) {
            // A Windows name that is no valid UTF-16 has no UTF-8 form to list.
        }
    }
    if (ec) return failureOf(ec);
    return entries;
}

}  // namespace mivra::http
