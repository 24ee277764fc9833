// A zip archive written entry by entry, each compressed with Deflate, in the
// layout common zip writers produce: local header, data, data descriptor,
// then the central directory. Where a size or offset does not fit the
// classic 32-bit fields (files and archives past 4 GiB) the entry and the
// end of the archive carry their zip64 records, as those writers do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mivra {

class ZipWriter {
public:
    // Sizes and offsets from this value on are written as zip64; a test
    // lowers it to reach that layout without gigabytes of data.
    static constexpr uint64_t kZip64From = 0xffffffff;

    // Creates the archive file, replacing any earlier content.
    static Result<ZipWriter> Create(const std::filesystem::path& path, uint64_t zip64From = kZip64From);

    ZipWriter(ZipWriter&&) = default;
    ZipWriter& operator=(ZipWriter&&) = default;

    // Adds an entry named `name` (UTF-8) with everything `contents` yields.
    // An entry that fails part-way is taken out again, so the archive stays
    // valid and holds only the entries added before it.
    Status Add(std::string_view name, std::istream& contents);

    // Writes the central directory and closes the file. Call it once, also
    // after a failed Add.
    Status Finish();

private:
    struct Entry {
        std::string name;
        uint16_t flags = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    };

    ZipWriter(std::filesystem::path path, std::ofstream out, uint64_t zip64From)
        : path_(std::move(path)), out_(std::move(out)), zip64From_(zip64From) {}

    bool sizesNeedZip64(const Entry& e) const { return e.size >= zip64From_ || e.compressedSize >= zip64From_; }

    Status writeBytes(const std::vector<uint8_t>& bytes);
    Status writeBytes(const uint8_t* data, size_t size);
    Status deflateInto(std::istream& contents, Entry& entry);
    void dropEntryFrom(uint64_t start);

    std::filesystem::path path_;
    std::ofstream out_;
    uint64_t zip64From_;
    uint64_t offset_ = 0;  // where the next byte of the archive goes
    std::vector<Entry> entries_;
    bool finished_ = false;
};

}  // namespace mivra
