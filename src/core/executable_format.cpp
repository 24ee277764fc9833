/*
 * Checks a downloaded build in layers. HasExecutableKind tests the first bytes for an x86-64 ELF
 * or a PE32+ GUI program, and ExecutableImageComplete walks that format's header tables through a
 * ReadAt callback, requiring every range they name to lie within the file size.
 * CheckExecutableImage runs both on a file on disk, while the string overload serves the same walk
 * from memory. DecodeBase64, P256PointFromPublicKeyInfo and P256SignatureToRaw separately turn the
 * release signature's text and DER encodings into raw bytes.
 */
#include "core/executable_format.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace mivra {

namespace {

// Far beyond where either format keeps the headers looked at here.
constexpr size_t kHeadBytes = 64 * 1024;

// Reads n bytes (at most 4) from s at `at`, least significant first; the caller keeps at + n
// within s. Example: bytes 3e 00 with n = 2 give 0x003e = 62, the value compared with kX86_64.
uint32_t le(std::string_view s, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
    return v;
}

// At least 64 bytes are required so every field read below exists. The type check accepts the
// shared-object type as well as the executable type.
bool isElf64X86(std::string_view h) {
    if (h.size() < 64 || h.substr(0, 4) != std::string_view("\x7f"
                                                            "ELF",
                                                            4))
        return false;
    const bool class64 = h[4] == 2, littleEndian = h[5] == 1;
    const uint32_t type = le(h, 16, 2), machine = le(h, 18, 2);
    constexpr uint32_t kExec = 2, kDyn = 3, kX86_64 = 62;
    return class64 && littleEndian && (type == kExec || type == kDyn) && machine == kX86_64;
}

bool isPe64X86Gui(std::string_view h) {
    if (h.size() < 64 || h.substr(0, 2) != "MZ") return false;
    // The PE header's offset is taken from the DOS header and may point anywhere, so it is bounded
    // before any read from it.
    const size_t pe = le(h, 0x3c, 4);
    constexpr size_t kCoff = 24, kSubsystemAt = 68;
    // Written as a subtraction after pe <= size so it cannot wrap. The COFF header and the
    // optional header up to the two-byte subsystem must fit in the bytes read. Example: with 65536
    // bytes and pe = 65500, only 36 remain, below 24 + 68 + 2 = 94, so false.
    if (pe > h.size() || h.size() - pe < kCoff + kSubsystemAt + 2) return false;
    if (h.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
    const uint32_t machine = le(h, pe + 4, 2), characteristics = le(h, pe + 22, 2), optionalSize = le(h, pe + 20, 2);
    const uint32_t magic = le(h, pe + kCoff, 2), subsystem = le(h, pe + kCoff + kSubsystemAt, 2);
    constexpr uint32_t kAmd64 = 0x8664, kExecutableImage = 0x0002, kDll = 0x2000, kPe32Plus = 0x20b, kGui = 2;
    return machine == kAmd64 && (characteristics & kExecutableImage) && !(characteristics & kDll) &&
           optionalSize >= kSubsystemAt + 2 && magic == kPe32Plus && subsystem == kGui;
}

// Joins two little-endian 32-bit halves, low half first.
uint64_t le64(std::string_view s, size_t at) { return uint64_t{le(s, at, 4)} | (uint64_t{le(s, at + 4, 4)} << 32); }

// [offset, offset + length) lies within a file of `size` bytes.
bool within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A table of `count` entries of `entrySize` bytes at `offset`, read whole;
// nullopt when it does not lie within the file.
std::optional<std::string> readTable(const ReadAt& read, uint64_t size, uint64_t offset, uint64_t count,
                                     uint64_t entrySize) {
    const uint64_t bytes = count * entrySize;  // both below 2^16: no overflow
    if (!within(offset, bytes, size)) return std::nullopt;
    std::string table = read(offset, static_cast<size_t>(bytes));
    // A read may return fewer bytes than asked, at the file's end or after a stream failure, so
    // the length is checked rather than trusted.
    if (table.size() != bytes) return std::nullopt;
    return table;
}

// Rereads the 64-byte header through read. It then checks that each program header's file range
// lies in the file, and that each section with contents does too, reading each table whole first.
bool elfImageComplete(const ReadAt& read, uint64_t size) {
    const std::string h = read(0, 64);
    if (h.size() < 64) return false;
    constexpr uint32_t kPhdrSize = 56, kShdrSize = 64, kNull = 0, kNoBits = 8;
    const uint64_t phoff = le64(h, 32), shoff = le64(h, 40);
    const uint32_t phentsize = le(h, 54, 2), phnum = le(h, 56, 2), shentsize = le(h, 58, 2), shnum = le(h, 60, 2);
    if (phnum > 0) {
        // Fields are read up to byte 40 of each entry, so an entry size below the standard one is
        // refused rather than read past.
        if (phentsize < kPhdrSize) return false;
        auto table = readTable(read, size, phoff, phnum, phentsize);
        if (!table) return false;
        for (uint32_t i = 0; i < phnum; ++i) {
            const size_t at = size_t{i} * phentsize;
            // The segment's file offset at 8 and its size in the file at 32.
            if (!within(le64(*table, at + 8), le64(*table, at + 32), size)) return false;
        }
    }
    if (shnum > 0) {
        if (shentsize < kShdrSize) return false;
        auto table = readTable(read, size, shoff, shnum, shentsize);
        if (!table) return false;
        for (uint32_t i = 0; i < shnum; ++i) {
            const size_t at = size_t{i} * shentsize;
            const uint32_t type = le(*table, at + 4, 4);
            if (type == kNull || type == kNoBits) continue;  // nothing in the file
            // The section's file offset at 24 and its size at 32.
            if (!within(le64(*table, at + 24), le64(*table, at + 32), size)) return false;
        }
    } else if (shoff != 0 && !within(shoff, kShdrSize, size)) {
        return false;  // more sections than the header can count: the first entry holds the number
    }
    return true;
}

// Reads the DOS, COFF and optional headers through read. It then checks the headers' declared
// size, the section table after the optional header, each section's raw data, the symbol string
// table and the certificate table against the file size.
bool peImageComplete(const ReadAt& read, uint64_t size) {
    const std::string dos = read(0, 64);
    if (dos.size() < 64) return false;
    // Not bounded here: HasExecutableKind, a precondition, has placed the PE header within the
    // first bytes, and a read past the end comes back short and fails the next check.
    const uint64_t pe = le(dos, 0x3c, 4);
    constexpr uint64_t kCoff = 24, kSectionSize = 40;
    const std::string coff = read(pe, kCoff);
    if (coff.size() < kCoff) return false;
    const uint32_t sections = le(coff, 6, 2), optionalSize = le(coff, 20, 2);
    const uint64_t optionalAt = pe + kCoff;
    // The whole optional header as the COFF header sizes it; a short read is refused below.
    const std::string opt = read(optionalAt, optionalSize);
    // PE32+: SizeOfHeaders at 60, NumberOfRvaAndSizes at 108, the data
    // directories from 112, the certificate table fifth among them.
    constexpr size_t kHeadersSize = 60, kDirectoryCount = 108, kDirectories = 112, kCertificates = 4;
    // The four bytes of NumberOfRvaAndSizes must lie inside the optional header.
    if (opt.size() != optionalSize || optionalSize < kDirectoryCount + 4) return false;
    // SizeOfHeaders counts from the start of the file, so the headers may be no longer than the
    // file.
    if (!within(0, le(opt, kHeadersSize, 4), size)) return false;
    // The section table follows the optional header directly, 40 bytes per entry.
    auto table = readTable(read, size, optionalAt + optionalSize, sections, kSectionSize);
    if (!table) return false;
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t at = size_t{i} * kSectionSize;
        const uint32_t rawSize = le(*table, at + 16, 4), rawAt = le(*table, at + 20, 4);
        // SizeOfRawData at 16 and PointerToRawData at 20. A section with no raw data has nothing
        // in the file to check.
        if (rawSize != 0 && !within(rawAt, rawSize, size)) return false;
    }
    // A COFF symbol table (what MinGW's linker leaves), then its string
    // table, which starts with its own size.
    const uint32_t symbolsAt = le(coff, 12, 4), symbols = le(coff, 16, 4);
    if (symbolsAt != 0) {
        constexpr uint64_t kSymbolSize = 18;
        // Computed in 64 bits, since a 32-bit count times 18 could wrap. Example: symbols at
        // 0x1000 and 10 symbols put the strings at 0x1000 + 180 = 0x10b4.
        const uint64_t stringsAt = symbolsAt + uint64_t{symbols} * kSymbolSize;
        if (!within(stringsAt, 4, size)) return false;
        const std::string stringsSize = read(stringsAt, 4);
        // The string table's first four bytes give its size, and that many bytes from stringsAt
        // must fit in the file.
        if (stringsSize.size() != 4 || !within(stringsAt, le(stringsSize, 0, 4), size)) return false;
    }
    // The certificate table's address is a file offset; signed builds end with it.
    const size_t cert = kDirectories + kCertificates * 8;
    // Only read when the header declares more than four directories and holds their bytes.
    // Otherwise this check is skipped.
    if (le(opt, kDirectoryCount, 4) > kCertificates && opt.size() >= cert + 8) {
        const uint32_t certAt = le(opt, cert, 4), certSize = le(opt, cert + 4, 4);
        if (certSize != 0 && !within(certAt, certSize, size)) return false;
    }
    return true;
}

// A DER length at s[at]; advances at. Short and long forms up to 2 bytes.
std::optional<size_t> derLength(std::string_view s, size_t& at) {
    if (at >= s.size()) return std::nullopt;
    const auto first = static_cast<unsigned char>(s[at++]);
    // Short form: the byte is the length itself, so 0x20 gives 32.
    if (first < 0x80) return first;
    const size_t bytes = first & 0x7f;
    // Long form: the low seven bits count the length bytes. Zero and more than two are refused,
    // capping lengths at 65535. Example: 82 01 00 gives 256.
    if (bytes == 0 || bytes > 2 || s.size() - at < bytes) return std::nullopt;
    size_t n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<unsigned char>(s[at++]);
    return n;
}

// One positive INTEGER as exactly 32 big-endian bytes.
std::optional<std::string> derScalar(std::string_view s, size_t& at) {
    // 0x02 is the DER INTEGER tag; `at` advances past it even on failure.
    if (at >= s.size() || s[at++] != 0x02) return std::nullopt;
    auto n = derLength(s, at);
    if (!n || *n == 0 || s.size() - at < *n) return std::nullopt;
    std::string_view v = s.substr(at, *n);
    at += *n;
    // A set top bit makes a DER INTEGER negative. A positive value with that bit set carries a
    // leading zero byte, which is stripped next.
    if (static_cast<unsigned char>(v[0]) & 0x80) return std::nullopt;  // negative
    while (v.size() > 1 && v[0] == 0) v.remove_prefix(1);
    if (v.size() > 32) return std::nullopt;
    // Left-pads with zeros: a 31-byte value gains one zero byte in front.
    return std::string(32 - v.size(), '\0') + std::string(v);
}

}  // namespace

bool HasExecutableKind(std::string_view head, ExecutableKind kind) {
    // Any kind other than Elf64X86 is checked as PE.
    return kind == ExecutableKind::Elf64X86 ? isElf64X86(head) : isPe64X86Gui(head);
}

Status CheckExecutableKind(const std::filesystem::path& file, ExecutableKind kind) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"cannot open the download"};
    std::string head(kHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than kHeadBytes leaves a shorter head. Fewer than 64 bytes fail both kind
    // checks.
    head.resize(static_cast<size_t>(in.gcount()));
    if (!HasExecutableKind(head, kind)) return Error{"not an executable for this system"};
    return {};
}

bool ExecutableImageComplete(const ReadAt& read, uint64_t size, ExecutableKind kind) {
    return kind == ExecutableKind::Elf64X86 ? elfImageComplete(read, size) : peImageComplete(read, size);
}

// Reads at or past the end return empty, and substr clamps n, so reads near the end come back
// short as ReadAt allows.
bool ExecutableImageComplete(std::string_view image, ExecutableKind kind) {
    auto read = [image](uint64_t offset, size_t n) {
        if (offset >= image.size()) return std::string();
        return std::string(image.substr(static_cast<size_t>(offset), n));
    };
    return ExecutableImageComplete(read, image.size(), kind);
}

Status CheckExecutableImage(const std::filesystem::path& file, ExecutableKind kind) {
    // The kind goes first, as ExecutableImageComplete requires of its input.
    if (Status s = CheckExecutableKind(file, kind); !s) return s;
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(file, ec);
    if (!in || ec) return Error{"cannot open the download"};
    auto read = [&in](uint64_t offset, size_t n) {
        std::string bytes(n, '\0');
        // Resets eof and fail left by an earlier short read; without it the seek and every later
        // read would do nothing.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), static_cast<std::streamsize>(n));
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    };
    if (!ExecutableImageComplete(read, size, kind)) return Error{"incomplete executable"};
    return {};
}

// Gathers six bits per character, emitting three bytes per four characters. Each '=' counts as
// zero bits and lowers how many bytes are kept. Example: "TQ==" yields the single byte 0x4D.
std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            v = 0;
        } else {
            return std::nullopt;
        }
        if (padding && c != '=') return std::nullopt;  // data after the padding
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            // Three or four '=' in one group leave no whole byte.
            if (padding > 2) return std::nullopt;
            out.push_back(static_cast<char>(bits >> 16));
            if (padding < 2) out.push_back(static_cast<char>(bits >> 8));
            if (padding < 1) out.push_back(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Input whose length, white space aside, is not a multiple of four is refused.
    if (count != 0) return std::nullopt;
    return out;
}

std::optional<std::string> P256PointFromPublicKeyInfo(std::string_view der) {
    // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 04 || X || Y }
    static constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
    const std::string_view prefix(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
    // Only this exact length and prefix are accepted; any other encoding is refused rather than
    // parsed.
    if (der.size() != prefix.size() + 64 || der.substr(0, prefix.size()) != prefix) return std::nullopt;
    return std::string(der.substr(prefix.size()));
}

// Needs a SEQUENCE whose length covers exactly the rest of the input, then two INTEGERs and
// nothing after. Each comes back padded to 32 bytes, so a result is always 64 bytes.
std::optional<std::string> P256SignatureToRaw(std::string_view der) {
    size_t at = 0;
    if (der.empty() || der[at++] != 0x30) return std::nullopt;
    auto n = derLength(der, at);
    if (!n || *n != der.size() - at) return std::nullopt;
    auto r = derScalar(der, at);
    auto s = derScalar(der, at);
    if (!r || !s || at != der.size()) return std::nullopt;
    return *r + *s;
}

}  // namespace mivra
