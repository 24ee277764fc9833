/*
 * Reads a zip archive from a seekable stream. Open measures the stream and has readDirectory find
 * the end record, follow the zip64 records when the end record marks its fields as too small, and
 * load every central header into entries_. Read then checks an entry's local header and data
 * against the start of the central directory and streams stored or deflated bytes to a sink in 64
 * KiB chunks, verifying size and CRC. ExtractTo wraps Read with a file sink and removes the file
 * when anything fails. Every byte read goes through readAt, which bounds each read by fileSize_.
 */
#include "core/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/zip_format.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

using namespace zip_format;
// Fixed record sizes that only the reader needs; kMaxCommentSize is the largest value of the end
// record's 16-bit comment length.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xffff;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
// A 32-bit field with all bits set, or a 16-bit count of 0xffff, means the real value is kept in a
// zip64 record or extra field.
constexpr uint32_t kZip64Marker32 = 0xffffffff;
constexpr uint16_t kZip64Marker16 = 0xffff;
constexpr size_t kReadChunk = 64 * 1024;

const Error kCorrupt{"corrupt zip archive"};
const Error kMultiDisk{"multi-disk archives are not supported"};

// Little-endian, as zip stores every number: bytes 0x50 0x4b give 0x4b50.
uint16_t get16(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t get32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// The low word comes first.
uint64_t get64(const char* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Fills the fields that the central header marks as zip64 (all bits set)
// from its zip64 extra field, which holds them in this order; false when it
// is missing or too short.
bool readZip64Extra(std::string_view extra, ZipReader::Entry& e) {
    // Walks the (id, size, data) fields of the extra block; a trailing remainder under 4 bytes is
    // ignored.
    while (extra.size() >= 4) {
        const uint16_t id = get16(extra.data()), size = get16(extra.data() + 2);
        // A field claiming more bytes than remain makes the whole block unreadable.
        if (extra.size() - 4 < size) return false;
        std::string_view field = extra.substr(4, size);
        extra.remove_prefix(4 + size);
        if (id != kZip64ExtraID) continue;
        // Only the marked fields are present, packed in this order, so each one read shifts the
        // next: with only the offset marked, the field's first 8 bytes are the offset.
        for (uint64_t* v : {&e.size, &e.compressedSize, &e.localHeaderOffset}) {
            if (*v != kZip64Marker32) continue;
            if (field.size() < 8) return false;
            *v = get64(field.data());
            field.remove_prefix(8);
        }
        // The first zip64 field decides; later ones are not looked at.
        return true;
    }
    return false;
}

class Inflater {
public:
    // Negative window bits select raw deflate with no zlib header, which is how zip stores data;
    // ok_ keeps inflateEnd from running on a stream that never initialised.
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

// crcOf(0, nullptr, 0) gives zlib's starting CRC; callers pass at most one 64 KiB chunk, so the
// uInt cast never truncates.
uint32_t crcOf(uint32_t crc, const char* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

}  // namespace

Result<ZipReader> ZipReader::Open(const fs::path& path) {
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*in) return Error{"cannot open archive"};
    return Open(std::move(in));
}

Result<ZipReader> ZipReader::Open(std::unique_ptr<std::istream> in) {
    // The stream's size comes from seeking to its end; every later read is checked against it.
    in->seekg(0, std::ios::end);
    const std::streamoff end = in->tellg();
    if (!*in || end < 0) return Error{"read failed"};
    ZipReader reader(std::move(in), static_cast<uint64_t>(end));
    // A reader is only handed out once its whole directory has been read.
    if (Status s = reader.readDirectory(); !s) return s.error();
    return reader;
}

Status ZipReader::readAt(uint64_t offset, char* data, size_t size) {
    // Compares size with fileSize_ - offset rather than adding, so a huge offset or size cannot
    // wrap around and pass.
    if (offset > fileSize_ || size > fileSize_ - offset) return kCorrupt;
    // Clears eof or fail left by an earlier read, without which seekg would do nothing.
    in_->clear();
    in_->seekg(static_cast<std::streamoff>(offset));
    in_->read(data, static_cast<std::streamsize>(size));
    if (static_cast<size_t>(in_->gcount()) != size) return Error{"read failed"};
    return {};
}

Status ZipReader::readDirectory() {
    // Too short to hold even an empty end record.
    if (fileSize_ < kEndRecordSize) return Error{"not a zip archive"};
    // The end record sits at the very end, followed only by its comment.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize_, kEndRecordSize + kMaxCommentSize));
    const uint64_t tailStart = fileSize_ - tailSize;
    std::string tail(tailSize, '\0');
    if (Status s = readAt(tailStart, tail.data(), tail.size()); !s) return s;
    size_t at = std::string::npos;
    // Scans backwards from the last place a whole end record fits, so the record nearest the end
    // wins; a match counts only if its comment length (at +20) ends within the tail. A 22-byte
    // archive with no comment is found at p = 0.
    for (size_t p = tailSize - kEndRecordSize + 1; p-- > 0;) {
        if (get32(&tail[p]) == kEndSignature && p + kEndRecordSize + get16(&tail[p + 20]) <= tailSize) {
            at = p;
            break;
        }
    }
    if (at == std::string::npos) return Error{"not a zip archive"};
    const char* end = &tail[at];
    const uint64_t endStart = tailStart + at;
    const uint16_t disk = get16(end + 4), directoryDisk = get16(end + 6);
    const uint16_t entriesHere = get16(end + 8);
    uint64_t entryCount = get16(end + 10);
    uint64_t directorySize = get32(end + 12), directoryOffset = get32(end + 16);
    // Only single-disk archives, where this disk holds all entries, are read.
    if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount) return kMultiDisk;

    uint64_t directoryEnd = endStart;
    // Any saturated field means the true values sit in the zip64 end record.
    if (entryCount == kZip64Marker16 || directorySize == kZip64Marker32 || directoryOffset == kZip64Marker32) {
        if (Status s = readZip64End(endStart, entryCount, directorySize, directoryOffset); !s) return s;
        // With zip64, the directory must end before the zip64 record and its locator.
        directoryEnd = endStart - kZip64LocatorSize - kZip64EndRecordSize;
    }
    // Written as subtractions so that no sum can overflow.
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset) return kCorrupt;
    // Every entry takes at least a central header.
    if (entryCount > directorySize / kCentralHeaderSize) return kCorrupt;

    std::string dir(directorySize, '\0');
    if (Status s = readAt(directoryOffset, dir.data(), dir.size()); !s) return s;
    // Read uses this to require that every entry's data ends before the directory.
    directoryStart_ = directoryOffset;
    entries_.clear();
    entries_.reserve(entryCount);
    size_t pos = 0;
    for (uint64_t i = 0; i < entryCount; ++i) {
        // pos never passes dir.size(), since each record's full length is checked before pos moves
        // on.
        if (dir.size() - pos < kCentralHeaderSize) return kCorrupt;
        const char* h = &dir[pos];
        if (get32(h) != kCentralHeaderSignature) return kCorrupt;
        const size_t nameLength = get16(h + 28), extraLength = get16(h + 30), commentLength = get16(h + 32);
        const size_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (dir.size() - pos < recordSize) return kCorrupt;
        Entry e;
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.crc = get32(h + 16);
        e.compressedSize = get32(h + 20);
        e.size = get32(h + 24);
        e.localHeaderOffset = get32(h + 42);
        // The disk on which the entry starts.
        if (get16(h + 34) != 0) return kMultiDisk;
        if (e.compressedSize == kZip64Marker32 || e.size == kZip64Marker32 || e.localHeaderOffset == kZip64Marker32) {
            // The extra field follows the name in the central header.
            if (!readZip64Extra(std::string_view(h + kCentralHeaderSize + nameLength, extraLength), e)) {
                return kCorrupt;
            }
        }
        e.name.assign(h + kCentralHeaderSize, nameLength);
        entries_.push_back(std::move(e));
        pos += recordSize;
    }
    return {};
}

Status ZipReader::readZip64End(uint64_t endStart, uint64_t& entryCount, uint64_t& directorySize,
                               uint64_t& directoryOffset) {
    // Room is needed for both the locator and the fixed-size zip64 record before the end record.
    if (endStart < kZip64LocatorSize + kZip64EndRecordSize) return kCorrupt;
    char locator[kZip64LocatorSize];
    if (Status s = readAt(endStart - kZip64LocatorSize, locator, sizeof locator); !s) return s;
    if (get32(locator) != kZip64LocatorSignature) return kCorrupt;
    // The locator's directory disk must be 0 and its disk total at most 1.
    if (get32(locator + 4) != 0 || get32(locator + 16) > 1) return kMultiDisk;
    // The record sits right before its locator; one elsewhere is not ours to follow.
    const uint64_t recordStart = endStart - kZip64LocatorSize - kZip64EndRecordSize;
    // The locator must point exactly at recordStart.
    if (get64(locator + 8) != recordStart) return kCorrupt;
    char record[kZip64EndRecordSize];
    if (Status s = readAt(recordStart, record, sizeof record); !s) return s;
    // The record's size field leaves out its first 12 bytes, so a 56-byte record states 44.
    if (get32(record) != kZip64EndSignature || get64(record + 4) != kZip64EndRecordSize - 12) return kCorrupt;
    // Disk numbers must be 0 and the entries on this disk must equal the total.
    if (get32(record + 16) != 0 || get32(record + 20) != 0 || get64(record + 24) != get64(record + 32)) {
        return kMultiDisk;
    }
    entryCount = get64(record + 32);
    directorySize = get64(record + 40);
    directoryOffset = get64(record + 48);
    return {};
}

Status ZipReader::Read(const Entry& entry, const std::function<Status(std::string_view)>& sink) {
    // Bit 0 of the flags marks encryption.
    if (entry.flags & kFlagEncrypted) return Error{"encrypted zip entries are not supported"};
    if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
        return Error{"unsupported compression method"};
    }
    // The data must lie wholly before the central directory.
    const uint64_t headerStart = entry.localHeaderOffset;
    // Both the header and the data must fit before directoryStart_, checked by subtraction.
    if (headerStart > directoryStart_ || kLocalHeaderSize > directoryStart_ - headerStart) return kCorrupt;
    char header[kLocalHeaderSize];
    if (Status s = readAt(headerStart, header, sizeof header); !s) return s;
    if (get32(header) != kLocalHeaderSignature) return kCorrupt;
    // The local name and extra field may differ in length from the central ones.
    const uint64_t dataStart = headerStart + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
    // compressedSize is bounded so a stored copy or the inflater's input never reads into the
    // directory.
    if (dataStart > directoryStart_ || entry.compressedSize > directoryStart_ - dataStart) return kCorrupt;
    return entry.method == kMethodStored ? copyStored(entry, dataStart, sink) : copyDeflated(entry, dataStart, sink);
}

Status ZipReader::copyStored(const Entry& entry, uint64_t dataStart,
                             const std::function<Status(std::string_view)>& sink) {
    // Stored data is its own size; any difference means the entry is inconsistent.
    if (entry.compressedSize != entry.size) return kCorrupt;
    std::array<char, kReadChunk> buf;
    uint32_t crc = crcOf(0, nullptr, 0);
    uint64_t left = entry.size, at = dataStart;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        if (Status s = readAt(at, buf.data(), n); !s) return s;
        crc = crcOf(crc, buf.data(), n);
        if (Status s = sink(std::string_view(buf.data(), n)); !s) return s;
        at += n;
        left -= n;
    }
    // The CRC is checked only after every chunk has gone to the sink, so a failing entry has
    // already been passed on in part.
    if (crc != entry.crc) return Error{"zip entry checksum mismatch"};
    return {};
}

Status ZipReader::copyDeflated(const Entry& entry, uint64_t dataStart,
                               const std::function<Status(std::string_view)>& sink) {
    Inflater inflater;
    if (!inflater.ok()) return Error{"inflate init failed"};
    z_stream& z = inflater.stream();
    std::array<char, kReadChunk> in;
    std::array<char, kReadChunk> out;
    uint32_t crc = crcOf(0, nullptr, 0);
    uint64_t inLeft = entry.compressedSize, inAt = dataStart, produced = 0;
    for (;;) {
        // Input is refilled only once zlib has consumed the last chunk.
        if (z.avail_in == 0 && inLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(inLeft, in.size()));
            if (Status s = readAt(inAt, in.data(), n); !s) return s;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
            inAt += n;
            inLeft -= n;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR alone is not fatal; it only means no progress this round.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return kCorrupt;
        const size_t n = out.size() - z.avail_out;
        // Never more than the directory promised: a hostile entry cannot
        // fill the disk.
        produced += n;
        // Checked before the sink sees the chunk.
        if (produced > entry.size) return kCorrupt;
        crc = crcOf(crc, out.data(), n);
        if (n > 0) {
            if (Status s = sink(std::string_view(out.data(), n)); !s) return s;
        }
        if (rc == Z_STREAM_END) break;
        // With room for output, no progress means the data ended early.
        if (rc == Z_BUF_ERROR) return kCorrupt;
    }
    // A stream ending short of the recorded size is rejected as well as one running over.
    if (produced != entry.size) return kCorrupt;
    if (crc != entry.crc) return Error{"zip entry checksum mismatch"};
    return {};
}

Status ZipReader::ExtractTo(const Entry& entry, const fs::path& dst) {
    // Truncates any existing file at dst.
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot create file"};
    Status s = Read(entry, [&out](std::string_view chunk) -> Status {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) return Error{"write failed"};
        return {};
    });
    // Closing flushes, so a write error can show only after close.
    out.close();
    if (s && out.fail()) s = Error{"write failed"};
    if (!s) {
        // The error_code overload keeps a failing remove from throwing; the earlier error is what
        // gets returned.
        std::error_code ec;
        fs::remove(dst, ec);
    }
    return s;
}

}  // namespace mivra
