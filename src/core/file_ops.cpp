#include "core/file_ops.h"

#include <array>
#include <fstream>
#include <system_error>

#include "core/utf8_path.h"
#include "core/zip_writer.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;  // set when either does not exist, which means "not the same"
    return fs::equivalent(a, b, ec);
}

Status copyStream(std::istream& in, std::ostream& out) {
    std::array<char, 64 * 1024> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        if (in.bad()) return Error{"read failed"};
        out.write(buffer.data(), in.gcount());
        if (!out) return Error{"write failed"};
    }
    return {};
}

Status addToZip(ZipWriter& archive, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"cannot open file"};
    // Refused before the entry starts; the writer checks again while reading.
    std::error_code ec;
    if (fs::file_size(path, ec) > 0xffffffffu && !ec) return Error{"file too large for zip"};
    return archive.Add(pathToUtf8(path.filename()), in);
}

}  // namespace

Status CopyFileTo(const fs::path& src, const fs::path& dst) {
    if (sameFile(src, dst)) return Error{"source and destination are the same file"};
    std::ifstream in(src, std::ios::binary);
    if (!in) return Error{"cannot open source"};
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot create destination"};
    if (Status s = copyStream(in, out); !s) return s;
    out.close();
    if (out.fail()) return Error{"close failed"};
    return {};
}

Status ZipFiles(const std::vector<fs::path>& files, const fs::path& dst) {
    for (const fs::path& f : files) {
        if (sameFile(f, dst)) return Error{"archive would replace one of its files"};
    }
    Result<ZipWriter> archive = ZipWriter::Create(dst);
    if (!archive) return archive.error();
    for (const fs::path& f : files) {
        if (Status s = addToZip(*archive, f); !s) {
            (void)archive->Finish();
            return s;
        }
    }
    return archive->Finish();
}

}  // namespace mivra
