/*
 * Copies one file byte for byte, or packs several into a zip archive. Both refuse a destination
 * that resolves to one of the sources. ZipFiles writes to a randomly named file beside the
 * destination and renames it over the destination only after ZipWriter::Finish succeeds. On any
 * failure it deletes that file.
 */
#include "core/file_ops.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;  // set when either does not exist, which means "not the same"
    // With an error code, equivalent reports false instead of throwing when a path is missing.
    return fs::equivalent(a, b, ec);
}

Status copyStream(std::istream& in, std::ostream& out) {
    std::array<char, 64 * 1024> buffer;
    // The final short read sets eof and fail, but gcount still holds its bytes. They are written
    // before the loop test ends the copy.
    while (in) {
        in.read(buffer.data(), buffer.size());
        // bad() separates a real read error from the end of the file, which also sets fail.
        if (in.bad()) return Error{"read failed"};
        out.write(buffer.data(), in.gcount());
        if (!out) return Error{"write failed"};
    }
    return {};
}

Status addToZip(ZipWriter& archive, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"cannot open file"};
    // Only the base name is used, so two files with the same name in different folders would get
    // the same entry name.
    return archive.Add(pathToUtf8(path.filename()), in);
}

// A name beside dst that nobody can guess in advance, so that a link
// planted in a shared folder cannot be waiting under it.
fs::path temporaryBeside(const fs::path& dst) {
    std::random_device random;
    char tag[24];
    // Two 32-bit draws give a 16-digit hex tag, for example "out.zip.0a1b2c3d4e5f6071.tmp". The
    // tag is 21 characters plus the terminator, which fits in 24.
    std::snprintf(tag, sizeof tag, ".%08x%08x.tmp", random(), random());
    fs::path tmp = dst;
    tmp += tag;
    return tmp;
}

void dropTempFile(const fs::path& p) {
    std::error_code ec;
    // Errors are ignored: removal is only cleanup after a failure that is already being reported.
    fs::remove(p, ec);
}

}  // namespace

Status CopyFileTo(const fs::path& src, const fs::path& dst) {
    // This must come before dst is opened with trunc, which would empty src when both are the same
    // file.
    if (sameFile(src, dst)) return Error{"source and destination are the same file"};
    std::ifstream in(src, std::ios::binary);
    if (!in) return Error{"cannot open source"};
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot create destination"};
    if (Status s = copyStream(in, out); !s) return s;
    // Close flushes the last bytes, so a write error can show up only here.
    out.close();
    if (out.fail()) return Error{"close failed"};
    return {};
}

Status ZipFiles(const std::vector<fs::path>& files, const fs::path& dst, uint64_t zip64From) {
    for (const fs::path& f : files) {
        if (sameFile(f, dst)) return Error{"archive would replace one of its files"};
    }
    const fs::path tmp = temporaryBeside(dst);
    // The lambda sends every early return on to the rename and cleanup below.
    Status s = [&]() -> Status {
        Result<ZipWriter> archive = ZipWriter::Create(tmp, zip64From);
        if (!archive) return archive.error();
        for (const fs::path& f : files) {
            if (Status added = addToZip(*archive, f); !added) {
                (void)archive->Finish();  // closes the file, so that it can be removed everywhere
                return added;
            }
        }
        return archive->Finish();
    }();
    if (s) {
        std::error_code ec;
        // Rename replaces an existing dst. Because tmp is in the same folder, the move never
        // crosses file systems.
        fs::rename(tmp, dst, ec);
        if (ec) s = Error{"cannot put the archive in place: " + ec.message()};
    }
    // This also runs when the rename failed, so no temporary file is left behind.
    if (!s) dropTempFile(tmp);
    return s;
}

}  // namespace mivra
