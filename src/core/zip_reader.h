// Reading zip archives: the central directory and the entries' data, stored
// or compressed with Deflate. Archives come from outside (downloads), so every
// offset and length is checked against the file before it is used; a
// malformed archive is an error, never a read past its end. Zip64 sizes and
// offsets are read; encrypted and multi-disk archives are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mivra {

class ZipReader {
public:
    struct Entry {
        std::string name;  // as stored: forward slashes, a trailing one for folders
        uint16_t flags = 0;
        uint16_t method = 0;  // 0 stored, 8 Deflate
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint64_t localHeaderOffset = 0;
    };

    // Opens the archive and reads its central directory.
    static Result<ZipReader> Open(const std::filesystem::path& path);
    // The same for an archive in any seekable stream (one in memory, say).
    static Result<ZipReader> Open(std::unique_ptr<std::istream> in);

    ZipReader(ZipReader&&) = default;
    ZipReader& operator=(ZipReader&&) = default;

    // The entries in the central directory's order.
    const std::vector<Entry>& entries() const { return entries_; }

    // Passes the entry's uncompressed data to `sink` in order. A sink error
    // stops the reading and is returned. Data that does not match the size
    // or checksum the directory records is an error, after the sink may
    // already have seen part of it.
    Status Read(const Entry& entry, const std::function<Status(std::string_view)>& sink);

    // Creates or truncates dst and writes the entry's data into it. When the
    // data turns out bad or cannot be written, dst is removed again: no
    // partial file is left to be mistaken for a whole one.
    Status ExtractTo(const Entry& entry, const std::filesystem::path& dst);

private:
    ZipReader(std::unique_ptr<std::istream> in, uint64_t fileSize) : in_(std::move(in)), fileSize_(fileSize) {}

    Status readAt(uint64_t offset, char* data, size_t size);
    Status readDirectory();
    // Replaces the end record's values by those of the zip64 end record
    // whose locator lies just before it.
    Status readZip64End(uint64_t endStart, uint64_t& entryCount, uint64_t& directorySize, uint64_t& directoryOffset);
    Status copyStored(const Entry& entry, uint64_t dataStart, const std::function<Status(std::string_view)>& sink);
    Status copyDeflated(const Entry& entry, uint64_t dataStart, const std::function<Status(std::string_view)>& sink);

    std::unique_ptr<std::istream> in_;
    uint64_t fileSize_ = 0;
    uint64_t directoryStart_ = 0;  // entries' data lies before it
    std::vector<Entry> entries_;
};

}  // namespace mivra
