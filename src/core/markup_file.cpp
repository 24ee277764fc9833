#include "core/markup_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "core/png.h"
#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

constexpr std::array<uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::string_view kMarked = "_marked";
// Tries at new names before giving up: only a folder filling up with marked
// copies of one picture meanwhile could use them all.
constexpr int kMaxNames = 10000;

bool isPng(std::span<const uint8_t> bytes) {
    return bytes.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

uint32_t bigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The bytes written to `path`, which this call creates; false when it could
// not, a file of that name already being there included.
bool writeFresh(const fs::path& path, std::span<const uint8_t> bytes, std::error_code& ec) {
    // Written under a name of its own first and then linked to the final
    // name, which fails rather than replaces when the name is taken.
    fs::path part = path;
    part += ".part";
    fs::remove(part, ec);  // a leftover, or a link: the entry goes, not what it points to
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) {
            ec = std::make_error_code(std::errc::io_error);
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            fs::remove(part, ec);
            ec = std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    ec.clear();
    fs::create_hard_link(part, path, ec);
    std::error_code ignored;
    if (ec && fs::exists(fs::symlink_status(path, ignored))) {
        ec = std::make_error_code(std::errc::file_exists);
    } else if (ec) {
        // A file system without links (FAT on a memory stick): the name was
        // free a moment ago, which is as close as a rename comes.
        ec.clear();
        fs::rename(part, path, ec);
        if (!ec) return true;
    }
    fs::remove(part, ignored);
    return !ec;
}

}  // namespace

uint64_t MarkupBodyLimit(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t raw = uint64_t(w) * uint64_t(h) * 4 + uint64_t(h);
    return raw + raw / 64 + (1 << 20);
}

markupCheck CheckMarkupUpload(std::span<const uint8_t> body, int w, int h) {
    markupCheck out;
    if (body.size() > MarkupBodyLimit(w, h)) {
        out.refusal = MarkupRefusal::large;
        return out;
    }
    if (!isPng(body)) return out;
    // The header alone tells the size, before anything is inflated.
    if (body.size() < 24 || bigEndian(body.data() + 8) != 13) return out;
    const uint32_t pw = bigEndian(body.data() + 16);
    const uint32_t ph = bigEndian(body.data() + 20);
    if (pw == 0 || ph == 0 || pw > uint32_t(w) || ph > uint32_t(h)) {
        out.refusal = MarkupRefusal::size;
        return out;
    }
    Result<RgbaImage> image = DecodePNG(body);
    if (!image) return out;
    out.image = std::move(image).value();
    return out;
}

std::optional<std::vector<uint8_t>> PngPixelsOnly(std::span<const uint8_t> png) {
    if (!isPng(png)) return std::nullopt;
    std::vector<uint8_t> out(png.begin(), png.begin() + kPngSignature.size());
    out.reserve(png.size());
    size_t at = kPngSignature.size();
    while (at + 12 <= png.size()) {
        const uint64_t length = bigEndian(png.data() + at);
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        const size_t whole = size_t(length) + 12;
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") {
            out.insert(out.end(), png.begin() + at, png.begin() + at + whole);
        }
        at += whole;
        if (type == "IEND") return out;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> PngFileSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<uint8_t, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (!isPng(head) || bigEndian(head.data() + 8) != 13) return std::nullopt;
    const uint32_t w = bigEndian(head.data() + 16);
    const uint32_t h = bigEndian(head.data() + 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return std::pair{int(w), int(h)};
}

std::string MarkedStem(std::string_view stem) {
    size_t at = stem.rfind(kMarked);
    if (at != std::string_view::npos && at > 0) {
        std::string_view rest = stem.substr(at + kMarked.size());
        if (rest.empty() || (rest[0] == '_' && allDigits(rest.substr(1)))) stem = stem.substr(0, at);
    }
    return std::string(stem) + std::string(kMarked);
}

Result<fs::path> WriteNewFile(const fs::path& dir, const std::string& stem, std::string_view ext,
                              std::span<const uint8_t> bytes) {
    const std::string suffix = "." + std::string(ext);
    std::error_code ec;
    for (int n = 1; n <= kMaxNames; ++n) {
        fs::path p = dir / utf8ToPath(n == 1 ? stem + suffix : stem + "_" + std::to_string(n) + suffix);
        if (fs::exists(fs::symlink_status(p, ec))) continue;
        if (writeFresh(p, bytes, ec)) return p;
        if (ec != std::errc::file_exists) return Error{"write " + pathToUtf8(p) + ": " + ec.message()};
    }
    return Error{"no free name for " + stem};
}

}  // namespace mivra
