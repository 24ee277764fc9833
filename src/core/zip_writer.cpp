/*
 * Writes a zip archive entry by entry. Add writes a local header with a zero CRC and zero sizes,
 * then streams the contents through raw Deflate while counting the CRC and both sizes. It then
 * appends a data descriptor and keeps the entry's record in memory. Finish builds the central
 * directory and end records from those records, switching to zip64 fields wherever a value reaches
 * zip64From_. offset_ follows every successful write and is the source of each stored offset; Add
 * fails once Finish has run.
 */
#include "core/zip_writer.h"

#include <zlib.h>

#include <array>
#include <system_error>

#include "core/zip_format.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

using namespace zip_format;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint16_t kVersion20 = 20;  // needed for Deflate; also "made by" (MS-DOS attributes)
constexpr uint16_t kVersion45 = 45;  // needed for zip64
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kMax32 = 0xffffffff;
constexpr uint16_t kMax16 = 0xffff;
constexpr size_t kDeflateChunk = 64 * 1024;

// Zip fields are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Readers take names without the flag as code page 437, so it is set only
// when the name needs more than ASCII.
bool needsUtf8Flag(std::string_view name) {
    for (char c : name) {
        // A byte of 0x80 or more only occurs inside a multibyte UTF-8 sequence, so a pure ASCII
        // name is written without the flag.
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// Common start of the local and central headers: version needed, flags,
// method, DOS time and date (both zero: entries carry no modification time).
void putEntryFields(std::vector<uint8_t>& out, uint16_t version, uint16_t flags) {
    put16(out, version);
    put16(out, flags);
    // Every entry is written as Deflate, including one with empty contents.
    put16(out, kMethodDeflate);
    put16(out, 0);
    put16(out, 0);
}

std::vector<uint8_t> localHeader(const std::string& name, uint16_t flags) {
    std::vector<uint8_t> h;
    put32(h, kLocalHeaderSignature);
    putEntryFields(h, kVersion20, flags);
    put32(h, 0);  // CRC and sizes follow the data, in the data descriptor
    put32(h, 0);
    put32(h, 0);
    // Add refuses names longer than 0xffff bytes, so this cast keeps the whole length.
    put16(h, static_cast<uint16_t>(name.size()));
    // The local header has no extra field, so it carries no zip64 sizes; those are in the data
    // descriptor and the central directory.
    put16(h, 0);
    h.insert(h.end(), name.begin(), name.end());
    return h;
}

class Deflater {
public:
    Deflater() {
        // The negative window size makes zlib emit raw Deflate with no zlib header or trailer,
        // which is the form zip method 8 stores. deflateEnd runs only after a successful init.
        ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

}  // namespace

Result<ZipWriter> ZipWriter::Create(const fs::path& path, uint64_t zip64From) {
    // Because of the truncation the file starts empty, which matches offset_ starting at 0.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot create archive"};
    return ZipWriter(path, std::move(out), zip64From);
}

Status ZipWriter::writeBytes(const uint8_t* data, size_t size) {
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out_) return Error{"archive write failed"};
    // offset_ moves only after a good write, so it stays the position where the next byte of the
    // archive goes.
    offset_ += size;
    return {};
}

Status ZipWriter::writeBytes(const std::vector<uint8_t>& bytes) { return writeBytes(bytes.data(), bytes.size()); }

Status ZipWriter::deflateInto(std::istream& contents, Entry& entry) {
    Deflater deflater;
    if (!deflater.ok()) return Error{"deflate init failed"};
    z_stream& z = deflater.stream();
    std::array<char, kDeflateChunk> in;
    std::array<uint8_t, kDeflateChunk> out;
    uint64_t size = 0, compressedSize = 0;
    uLong crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        contents.read(in.data(), in.size());
        if (contents.bad()) return Error{"read failed"};
        auto n = static_cast<size_t>(contents.gcount());
        // A short read sets eof, so the last bytes go in with Z_FINISH and the loop ends. Empty
        // contents give one round with n = 0 that still finishes a valid, tiny Deflate stream.
        if (contents.eof()) flush = Z_FINISH;
        size += n;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n));
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        // deflate runs again while it fills the whole output buffer. A buffer left partly empty
        // shows that all input was taken and, under Z_FINISH, that the stream end was written.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            if (deflate(&z, flush) == Z_STREAM_ERROR) return Error{"deflate failed"};
            size_t produced = out.size() - z.avail_out;
            // compressedSize counts exactly the bytes that reached the file, which is the size the
            // descriptor and the directory record.
            compressedSize += produced;
            if (Status s = writeBytes(out.data(), produced); !s) return s;
        } while (z.avail_out == 0);
    }
    // The entry is filled in only after the whole stream succeeded.
    entry.crc = static_cast<uint32_t>(crc);
    entry.size = size;
    entry.compressedSize = compressedSize;
    return {};
}

void ZipWriter::dropEntryFrom(uint64_t start) {
    // clear() resets the error bits a failed write left, because otherwise seekp would not move.
    // Bytes after start are overwritten by the next entry or cut off by Finish.
    out_.clear();
    out_.seekp(static_cast<std::streamoff>(start));
    offset_ = start;
}

Status ZipWriter::Add(std::string_view name, std::istream& contents) {
    if (finished_) return Error{"archive already finished"};
    if (name.size() > kMax16) return Error{"name too long for zip"};

    Entry entry;
    entry.name = std::string(name);
    // The sizes are not known until the data is compressed, so the descriptor flag tells readers
    // to find them after the data.
    entry.flags = kFlagDataDescriptor | (needsUtf8Flag(name) ? kFlagUtf8 : 0);
    entry.offset = offset_;
    const uint64_t start = offset_;

    Status s = writeBytes(localHeader(entry.name, entry.flags));
    if (s) s = deflateInto(contents, entry);
    if (s) {
        // Readers learn from the central directory that the sizes here are
        // 64-bit ones.
        std::vector<uint8_t> descriptor;
        put32(descriptor, kDataDescriptorSignature);
        put32(descriptor, entry.crc);
        // The same threshold decides the directory's zip64 field. For example, with zip64From 100,
        // a 150-byte entry gets 8-byte sizes here.
        if (sizesNeedZip64(entry)) {
            put64(descriptor, entry.compressedSize);
            put64(descriptor, entry.size);
        } else {
            put32(descriptor, static_cast<uint32_t>(entry.compressedSize));
            put32(descriptor, static_cast<uint32_t>(entry.size));
        }
        s = writeBytes(descriptor);
    }
    if (!s) {
        dropEntryFrom(start);
        return s;
    }
    // Only entries that were written in full reach the central directory.
    entries_.push_back(std::move(entry));
    return {};
}

Status ZipWriter::Finish() {
    if (finished_) return Error{"archive already finished"};
    // finished_ is set first, so a second call fails even when this one fails.
    finished_ = true;
    const uint64_t directoryStart = offset_;
    std::vector<uint8_t> dir;
    for (const Entry& e : entries_) {
        const bool zip64 = sizesNeedZip64(e) || e.offset >= zip64From_;
        put32(dir, kCentralHeaderSignature);
        put16(dir, kVersion20);
        putEntryFields(dir, zip64 ? kVersion45 : kVersion20, e.flags);
        put32(dir, e.crc);
        // The 32-bit fields say "see the zip64 field" by holding their maximum.
        put32(dir, zip64 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
        put32(dir, zip64 ? kMax32 : static_cast<uint32_t>(e.size));
        put16(dir, static_cast<uint16_t>(e.name.size()));
        // 28 bytes are the 2-byte ID, the 2-byte length and the three 8-byte values below.
        put16(dir, zip64 ? 28 : 0);  // extra field
        put16(dir, 0);               // comment
        put16(dir, 0);               // disk
        put16(dir, 0);               // internal attributes
        put32(dir, 0);               // external attributes
        put32(dir, zip64 ? kMax32 : static_cast<uint32_t>(e.offset));
        dir.insert(dir.end(), e.name.begin(), e.name.end());
        if (zip64) {
            put16(dir, kZip64ExtraID);
            put16(dir, 24);
            // All three 32-bit fields hold their maximum, so all three values appear in the zip64
            // order: size, compressed size, then offset.
            put64(dir, e.size);
            put64(dir, e.compressedSize);
            put64(dir, e.offset);
        }
    }
    const uint64_t directorySize = dir.size();
    const uint64_t records = entries_.size();
    // For example, 70000 entries exceed the 16-bit count, so the zip64 end records are written
    // even when the archive is small.
    const bool zip64 = records >= kMax16 || directorySize >= zip64From_ || directoryStart >= zip64From_;
    if (zip64) {
        // The directory bytes are written at directoryStart, so the zip64 end record starts right
        // after them.
        const uint64_t zip64End = directoryStart + directorySize;
        put32(dir, kZip64EndSignature);
        // 12 is the 4-byte signature plus this 8-byte field.
        put64(dir, kZip64EndRecordSize - 12);  // without the signature and this field
        put16(dir, kVersion45);                // made by
        put16(dir, kVersion45);                // needed
        put32(dir, 0);                         // this disk
        put32(dir, 0);                         // disk of the central directory
        put64(dir, records);
        put64(dir, records);
        put64(dir, directorySize);
        put64(dir, directoryStart);
        put32(dir, kZip64LocatorSignature);
        put32(dir, 0);  // disk of the zip64 end record
        put64(dir, zip64End);
        put32(dir, 1);  // disks in all
    }
    put32(dir, kEndSignature);
    put16(dir, 0);  // this disk
    put16(dir, 0);  // disk of the central directory
    put16(dir, zip64 ? kMax16 : static_cast<uint16_t>(records));
    put16(dir, zip64 ? kMax16 : static_cast<uint16_t>(records));
    put32(dir, zip64 ? kMax32 : static_cast<uint32_t>(directorySize));
    put32(dir, zip64 ? kMax32 : static_cast<uint32_t>(directoryStart));
    put16(dir, 0);  // comment
    Status s = writeBytes(dir);
    // close() flushes the stream; a failed flush shows only as fail() afterwards.
    out_.close();
    if (s && out_.fail()) s = Error{"archive close failed"};
    if (!s) return s;
    // An entry taken out again may have left bytes beyond the new end.
    std::error_code ec;
    // The file can be longer than offset_ when a dropped entry outran the directory. For example,
    // a dropped 1000-byte entry followed by a 200-byte directory leaves 800 stale bytes. A
    // file_size error leaves ec set and is reported.
    if (fs::file_size(path_, ec) != offset_ && !ec) fs::resize_file(path_, offset_, ec);
    if (ec) return Error{"archive truncate failed"};
    return {};
}

}  // namespace mivra
