// Reading zip archives: our own writer's output, an archive made by Info-ZIP's
// zip, and damaged or unsupported archives, which must fail cleanly.
#include "core/zip_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "core/zip_writer.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Made with Info-ZIP's zip 3.0: "zip -0 fx.zip stored.txt", then
// "zip -9 fx.zip dir/ dir/deflated.txt". Its headers carry extra fields
// whose lengths differ between the local and central copies.
const unsigned char kInfoZipArchive[] = {
    0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0xeb, 0x59, 0x8f, 0x5d, 0x02, 0x2c, 0x80, 0xa1, 0x18,
    0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x1c, 0x00, 0x73, 0x74, 0x6f, 0x72, 0x65, 0x64, 0x2e, 0x74,
    0x78, 0x74, 0x55, 0x54, 0x09, 0x00, 0x03, 0x49, 0x21, 0x21, 0x6b, 0x49, 0x21, 0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00,
    0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x73, 0x74, 0x6f, 0x72, 0x65, 0x64, 0x20, 0x74,
    0x65, 0x78, 0x74, 0x2c, 0x20, 0x6b, 0x65, 0x70, 0x74, 0x20, 0x61, 0x73, 0x20, 0x69, 0x73, 0x0a, 0x50, 0x4b, 0x03,
    0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0xec, 0x59, 0x8f, 0x5d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x1c, 0x00, 0x64, 0x69, 0x72, 0x2f, 0x55, 0x54, 0x09, 0x00, 0x03, 0x4b, 0x21,
    0x21, 0x6b, 0x49, 0x21, 0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0xec, 0x59, 0x8f, 0x5d, 0x89, 0x1f, 0x89,
    0xec, 0x81, 0x00, 0x00, 0x00, 0x2e, 0x04, 0x00, 0x00, 0x10, 0x00, 0x1c, 0x00, 0x64, 0x69, 0x72, 0x2f, 0x64, 0x65,
    0x66, 0x6c, 0x61, 0x74, 0x65, 0x64, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x09, 0x00, 0x03, 0x4b, 0x21, 0x21, 0x6b,
    0x4b, 0x21, 0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x7d, 0xd3, 0x3b, 0x0a, 0xc3, 0x40, 0x10, 0x04, 0xd1, 0xdc, 0xa7, 0x98, 0x23, 0xb8, 0xbb, 0xfd, 0x91, 0x8f, 0x23,
    0xd0, 0x2e, 0x08, 0x16, 0x3b, 0xf1, 0xfd, 0x11, 0xca, 0x55, 0x1b, 0x57, 0x34, 0x8f, 0x9e, 0xb1, 0x7f, 0x5b, 0xdd,
    0xeb, 0xd7, 0x6b, 0xad, 0xad, 0xf5, 0xb1, 0xfe, 0xdb, 0x56, 0x7d, 0x1f, 0xed, 0x36, 0xce, 0x22, 0x2c, 0xc6, 0x12,
    0x2c, 0x0f, 0x2c, 0x4f, 0x2c, 0x2f, 0x2c, 0x6f, 0x2c, 0x0b, 0x96, 0x0f, 0x5f, 0x3a, 0x41, 0x60, 0x05, 0x31, 0x83,
    0xd8, 0x41, 0x0c, 0x21, 0x96, 0x10, 0x53, 0x88, 0x2d, 0xc4, 0x18, 0x62, 0x0d, 0xb3, 0x86, 0x27, 0x9b, 0x60, 0x0d,
    0xb3, 0x86, 0x59, 0xc3, 0xac, 0x61, 0xd6, 0x30, 0x6b, 0x98, 0x35, 0xcc, 0x1a, 0x61, 0x8d, 0xb0, 0x46, 0x26, 0x2f,
    0xc2, 0x1a, 0x61, 0x8d, 0xb0, 0x46, 0x58, 0x23, 0xac, 0x11, 0xd6, 0xc8, 0xa5, 0xc6, 0x01, 0x50, 0x4b, 0x01, 0x02,
    0x1e, 0x03, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0xeb, 0x59, 0x8f, 0x5d, 0x02, 0x2c, 0x80, 0xa1, 0x18, 0x00, 0x00,
    0x00, 0x18, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4, 0x81,
    0x00, 0x00, 0x00, 0x00, 0x73, 0x74, 0x6f, 0x72, 0x65, 0x64, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x05, 0x00, 0x03,
    0x49, 0x21, 0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0xec, 0x59, 0x8f, 0x5d, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x10, 0x00, 0xed, 0x41, 0x5c, 0x00, 0x00, 0x00, 0x64, 0x69, 0x72, 0x2f, 0x55, 0x54, 0x05, 0x00, 0x03, 0x4b, 0x21,
    0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b,
    0x01, 0x02, 0x1e, 0x03, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0xec, 0x59, 0x8f, 0x5d, 0x89, 0x1f, 0x89, 0xec, 0x81,
    0x00, 0x00, 0x00, 0x2e, 0x04, 0x00, 0x00, 0x10, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0xa4, 0x81, 0x9a, 0x00, 0x00, 0x00, 0x64, 0x69, 0x72, 0x2f, 0x64, 0x65, 0x66, 0x6c, 0x61, 0x74, 0x65, 0x64, 0x2e,
    0x74, 0x78, 0x74, 0x55, 0x54, 0x05, 0x00, 0x03, 0x4b, 0x21, 0x21, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03,
    0x00, 0xf0, 0x00, 0x00, 0x00, 0x65, 0x01, 0x00, 0x00, 0x00, 0x00};

// Content of the deflated entry in kInfoZipArchive: forty numbered lines, compared with the
// extracted file.
std::string infoZipDeflatedText() {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + " of a deflated file\n";
    return s;
}

// Bytes that differ at every offset, so misplaced slices never compare equal.
std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    // Nonzero seed: a xorshift state of zero would stay zero and give only zero bytes.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        // One xorshift step per byte; only the low byte of the state is kept, giving varied data
        // unlike the runs of one letter in other entries.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

struct Item {
    std::string name;
    std::string data;
};

// Writes the items in order and returns the archive's bytes. It uses EXPECT rather than ASSERT
// because gtest's ASSERT can only return from a void function.
std::string makeZip(const fs::path& path, const std::vector<Item>& items) {
    auto zip = ZipWriter::Create(path);
    EXPECT_TRUE(zip.ok());
    for (const Item& item : items) {
        // Each entry's data is streamed to the writer from a string.
        std::istringstream in(item.data);
        EXPECT_TRUE(zip->Add(item.name, in).ok());
    }
    EXPECT_TRUE(zip->Finish().ok());
    return readFile(path);
}

// Appends every chunk the reader passes to the sink; returning an empty Status lets reading go on,
// and the reader's error replaces the data when it fails.
Result<std::string> readEntry(ZipReader& zip, const ZipReader::Entry& entry) {
    std::string out;
    Status s = zip.Read(entry, [&](std::string_view chunk) -> Status {
        out.append(chunk);
        return {};
    });
    if (!s) return s.error();
    return out;
}

// Reads a little-endian field of 1 to 4 bytes, as zip stores them; bytes 50 4b 05 06 give
// 0x06054b50. at() throws rather than read past the string.
uint32_t get(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// Writes v's low bytes little-endian in place; the string never grows.
void put(std::string& s, size_t at, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i) s.at(at + i) = static_cast<char>(v >> (8 * i));
}

TEST(ZipReader, ReadsBackWhatTheWriterWrote) {
    TempDir dir;
    // An empty entry, a large nested-path entry, a UTF-8 name and highly repetitive data.
    const std::vector<Item> items = {
        {"empty.txt", ""},
        {"folder/nested/pattern.bin", patternBytes(300 * 1024)},
        {"\xD0\xA1\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA.png", "cyrillic name"},  // "Снимок.png"
        {"repeat.txt", std::string(200'000, 'a')},
    };
    makeZip(dir.path() / "a.zip", items);

    auto zip = ZipReader::Open(dir.path() / "a.zip");
    ASSERT_TRUE(zip.ok()) << zip.error().text;
    ASSERT_EQ(zip->entries().size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const ZipReader::Entry& e = zip->entries()[i];
        EXPECT_EQ(e.name, items[i].name);
        // Method 8 is Deflate; the writer is expected to deflate every entry, the empty one too.
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.size, items[i].data.size());
        auto data = readEntry(*zip, e);
        ASSERT_TRUE(data.ok()) << e.name << ": " << data.error().text;
        // EXPECT_TRUE on == avoids gtest printing hundreds of KiB of bytes on a mismatch.
        EXPECT_TRUE(*data == items[i].data) << e.name;
    }
    // Entries can be read in any order, and again.
    auto again = readEntry(*zip, zip->entries()[1]);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == items[1].data);
}

// Past 4 GiB the writer switches to zip64 fields; a lowered threshold puts
// every entry, the offsets and the end record there with little data.
TEST(ZipReader, ReadsBackZip64Archives) {
    TempDir dir;
    const std::vector<Item> items = {
        {"small.txt", "tiny"},
        {"pattern.bin", patternBytes(70 * 1024)},
        {"repeat.txt", std::string(200'000, 'a')},
    };
    // Each threshold rewrites z.zip from scratch and runs the same checks on it.
    for (uint64_t from : {uint64_t{1}, uint64_t{100}, uint64_t{2000}}) {
        auto zip = ZipWriter::Create(dir.path() / "z.zip", from);
        ASSERT_TRUE(zip.ok());
        for (const Item& item : items) {
            std::istringstream in(item.data);
            ASSERT_TRUE(zip->Add(item.name, in).ok());
        }
        ASSERT_TRUE(zip->Finish().ok());
        const std::string bytes = readFile(dir.path() / "z.zip");
        // The end record defers to the zip64 one just before it.
        ASSERT_GE(bytes.size(), 22u + 20 + 56);
        // With no archive comment the end record is the last 22 bytes, and the zip64 locator's
        // signature sits 20 bytes before it.
        EXPECT_EQ(get(bytes, bytes.size() - 22 - 20, 4), 0x07064b50u) << from;
        // End-record offset 16 holds the directory offset; all ones sends the reader to the zip64
        // end record for the real value.
        EXPECT_EQ(get(bytes, bytes.size() - 22 + 16, 4), 0xffffffffu) << from;

        auto reader = ZipReader::Open(dir.path() / "z.zip");
        ASSERT_TRUE(reader.ok()) << from << ": " << reader.error().text;
        ASSERT_EQ(reader->entries().size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ZipReader::Entry& e = reader->entries()[i];
            EXPECT_EQ(e.name, items[i].name);
            EXPECT_EQ(e.size, items[i].data.size());
            auto data = readEntry(*reader, e);
            ASSERT_TRUE(data.ok()) << e.name << ": " << data.error().text;
            EXPECT_TRUE(*data == items[i].data) << e.name;
        }
    }
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesOfInfoZip) {
    TempDir dir;
    // Written to disk so Open reads it by path like the writer's archives.
    writeFile(dir.path() / "fx.zip", std::string(std::begin(kInfoZipArchive), std::end(kInfoZipArchive)));
    auto zip = ZipReader::Open(dir.path() / "fx.zip");
    ASSERT_TRUE(zip.ok()) << zip.error().text;
    // Three entries, counting the directory entry dir/.
    ASSERT_EQ(zip->entries().size(), 3u);

    const auto& entries = zip->entries();
    EXPECT_EQ(entries[0].name, "stored.txt");
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[1].name, "dir/");
    EXPECT_EQ(entries[2].name, "dir/deflated.txt");
    EXPECT_EQ(entries[2].method, 8);

    auto stored = readEntry(*zip, entries[0]);
    ASSERT_TRUE(stored.ok()) << stored.error().text;
    EXPECT_EQ(*stored, "stored text, kept as is\n");
    auto folder = readEntry(*zip, entries[1]);
    ASSERT_TRUE(folder.ok()) << folder.error().text;
    // A directory entry reads as empty data.
    EXPECT_EQ(*folder, "");

    // Extraction decompresses to a file, whose content must equal the generated text.
    ASSERT_TRUE(zip->ExtractTo(entries[2], dir.path() / "out.txt").ok());
    EXPECT_EQ(readFile(dir.path() / "out.txt"), infoZipDeflatedText());
}

TEST(ZipReader, ExtractReplacesAnOlderFile) {
    TempDir dir;
    makeZip(dir.path() / "a.zip", {{"x", "new"}});
    // Longer than the new content, so the test sees whether the old tail is left in the file.
    writeFile(dir.path() / "x", "an older and longer content");
    auto zip = ZipReader::Open(dir.path() / "a.zip");
    ASSERT_TRUE(zip.ok());
    ASSERT_TRUE(zip->ExtractTo(zip->entries()[0], dir.path() / "x").ok());
    EXPECT_EQ(readFile(dir.path() / "x"), "new");
}

TEST(ZipReader, SinkErrorStopsReading) {
    TempDir dir;
    makeZip(dir.path() / "a.zip", {{"big", patternBytes(512 * 1024)}});
    auto zip = ZipReader::Open(dir.path() / "a.zip");
    ASSERT_TRUE(zip.ok());
    int calls = 0;
    // The sink fails on its first call; the reader must return that error unchanged and not call
    // the sink again.
    Status s = zip->Read(zip->entries()[0], [&](std::string_view) -> Status {
        ++calls;
        return Error{"disk full"};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "disk full");
    EXPECT_EQ(calls, 1);
}

// ---- Damaged and unsupported archives ------------------------------------

// Offsets in a one-entry archive of our writer: local header at 0, name,
// data, 16-byte data descriptor, central directory, end record.
struct Layout {
    // The whole archive, edited by each damage case before being written back.
    std::string bytes;
    size_t end = 0;        // the end record
    size_t directory = 0;  // the central header
    size_t data = 0;       // the entry's data
};

// Builds a one-entry archive and finds its parts. The writer adds no comment, so the end record is
// the last 22 bytes. Its offset 16 gives the central header. Local header offsets 26 and 28 hold
// the name and extra lengths, so data starts at 30 + 14 for "bin/ffmpeg.exe", plus the extra
// length.
Layout oneEntry(const fs::path& path, const std::string& data) {
    Layout l;
    l.bytes = makeZip(path, {{"bin/ffmpeg.exe", data}});
    l.end = l.bytes.size() - 22;
    l.directory = get(l.bytes, l.end + 16, 4);
    l.data = 30 + get(l.bytes, 26, 2) + get(l.bytes, 28, 2);
    return l;
}

struct Damage {
    const char* what;
    // Edits the layout's bytes in place, using its offsets rather than fixed positions.
    std::function<void(Layout&)> apply;
    const char* error;  // expected error text; nullptr: any error
};

// Opens the archive and reads every entry; the first error, or "" when all
// went well.
std::string readAll(Result<ZipReader> zip) {
    if (!zip) return zip.error().text;
    for (const auto& e : zip->entries()) {
        // Stops at the first entry that fails.
        if (auto data = readEntry(*zip, e); !data) return data.error().text;
    }
    return "";
}

std::string openAndReadAll(const fs::path& path) { return readAll(ZipReader::Open(path)); }

// Reads from an in-memory stream instead of a file, so the exhaustive test writes no file per
// variant.
std::string readAllInMemory(const std::string& bytes) {
    return readAll(ZipReader::Open(std::make_unique<std::istringstream>(bytes)));
}

TEST(ZipReader, RefusesDamagedAndUnsupportedArchives) {
    // 10000 bytes in all, so recording 100 or 20000 as the uncompressed size below is wrong in
    // each direction.
    const std::string data = patternBytes(5000) + std::string(5000, 'z');
    // End record fields edited below: +6 directory disk, +8 and +10 entry counts, +12 directory
    // size, +16 directory offset, +20 comment length. Central header: +8 flags, +10 method, +16
    // CRC-32, +20 compressed size, +24 uncompressed size, +28 name length, +42 local header
    // offset.
    const std::vector<Damage> cases = {
        {"empty file", [](Layout& l) { l.bytes.clear(); }, "not a zip archive"},
        {"shorter than an end record", [](Layout& l) { l.bytes.resize(21); }, "not a zip archive"},
        {"no end record", [](Layout& l) { l.bytes.resize(l.end); }, "not a zip archive"},
        {"end record's comment runs past the file", [](Layout& l) { put(l.bytes, l.end + 20, 2, 5); },
         "not a zip archive"},
        {"directory beyond the end record",
         [](Layout& l) { put(l.bytes, l.end + 16, 4, static_cast<uint32_t>(l.end)); }, "corrupt zip archive"},
        {"directory size too large", [](Layout& l) { put(l.bytes, l.end + 12, 4, 0x7fffffff); }, "corrupt zip archive"},
        {"more entries than the directory holds",
         [](Layout& l) {
             // Both counts say 2 while the directory holds one header.
             put(l.bytes, l.end + 8, 2, 2);
             put(l.bytes, l.end + 10, 2, 2);
         },
         "corrupt zip archive"},
        {"central header signature", [](Layout& l) { put(l.bytes, l.directory, 4, 0x12345678); },
         "corrupt zip archive"},
        {"name runs past the directory", [](Layout& l) { put(l.bytes, l.directory + 28, 2, 0xfff0); },
         "corrupt zip archive"},
        {"local header offset past the data",
         [](Layout& l) { put(l.bytes, l.directory + 42, 4, static_cast<uint32_t>(l.directory)); },
         "corrupt zip archive"},
        {"local header signature", [](Layout& l) { put(l.bytes, 0, 4, 0x12345678); }, "corrupt zip archive"},
        {"local extra field runs into the directory", [](Layout& l) { put(l.bytes, 28, 2, 0xffff); },
         "corrupt zip archive"},
        {"compressed size runs into the directory",
         [](Layout& l) { put(l.bytes, l.directory + 20, 4, static_cast<uint32_t>(l.directory)); },
         "corrupt zip archive"},
        {"compressed data cut short",
         [](Layout& l) { put(l.bytes, l.directory + 20, 4, get(l.bytes, l.directory + 20, 4) / 2); },
         "corrupt zip archive"},
        {"more data than the size recorded", [](Layout& l) { put(l.bytes, l.directory + 24, 4, 100); },
         "corrupt zip archive"},
        {"less data than the size recorded", [](Layout& l) { put(l.bytes, l.directory + 24, 4, 20000); },
         "corrupt zip archive"},
        {"checksum", [](Layout& l) { put(l.bytes, l.directory + 16, 4, 0xdeadbeef); }, "zip entry checksum mismatch"},
        {"garbage instead of Deflate data",
         [](Layout& l) {
             // Overwrites the start of the entry's data; no error text is fixed, since any failure
             // will do.
             for (size_t i = 0; i < 64; ++i) l.bytes[l.data + i] = static_cast<char>(0xff);
         },
         nullptr},
        {"stored entry whose sizes differ",
         [](Layout& l) {
             // Method 0 (stored) with an uncompressed size of 7, which no longer equals the
             // compressed size.
             put(l.bytes, l.directory + 10, 2, 0);
             put(l.bytes, l.directory + 24, 4, 7);
         },
         "corrupt zip archive"},
        {"unknown compression method", [](Layout& l) { put(l.bytes, l.directory + 10, 2, 12); },
         "unsupported compression method"},
        {"encrypted entry", [](Layout& l) { put(l.bytes, l.directory + 8, 2, 0x0809); },
         "encrypted zip entries are not supported"},
        {"split archive", [](Layout& l) { put(l.bytes, l.end + 6, 2, 1); }, "multi-disk archives are not supported"},
        {"zip64 markers without a zip64 end record",
         [](Layout& l) {
             // All-ones counts defer to zip64 records, but the archive has none to give the real
             // values.
             put(l.bytes, l.end + 8, 2, 0xffff);
             put(l.bytes, l.end + 10, 2, 0xffff);
         },
         "corrupt zip archive"},
        {"zip64 directory offset without a zip64 end record",
         [](Layout& l) { put(l.bytes, l.end + 16, 4, 0xffffffff); }, "corrupt zip archive"},
        {"zip64 entry size without its extra field", [](Layout& l) { put(l.bytes, l.directory + 24, 4, 0xffffffff); },
         "corrupt zip archive"},
        {"zip64 end locator pointing elsewhere",
         [](Layout& l) {
             // A 20-byte zip64 locator whose record offset, at locator offset 8, is 1, inside the
             // local header, where no zip64 end record is.
             std::string locator(20, '\0');
             put(locator, 0, 4, 0x07064b50);
             put(locator, 8, 4, 1);
             // An all-ones directory offset makes the reader follow the locator.
             put(l.bytes, l.end + 16, 4, 0xffffffff);
             // Placed just before the end record, which was edited first and moves along intact.
             l.bytes.insert(l.end, locator);
         },
         "corrupt zip archive"},
    };
    TempDir dir;
    // A fresh good archive per case, checked to read fully before damage, so each error comes from
    // that case's edit alone.
    for (const Damage& c : cases) {
        Layout l = oneEntry(dir.path() / "good.zip", data);
        ASSERT_EQ(openAndReadAll(dir.path() / "good.zip"), "");
        c.apply(l);
        writeFile(dir.path() / "bad.zip", l.bytes);
        std::string error = openAndReadAll(dir.path() / "bad.zip");
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.what;
        } else {
            // Only that some error is reported.
            EXPECT_NE(error, "") << c.what;
        }
    }
}

TEST(ZipReader, BadEntryLeavesNoExtractedFile) {
    TempDir dir;
    Layout l = oneEntry(dir.path() / "a.zip", patternBytes(100'000));
    put(l.bytes, l.directory + 16, 4, 0xdeadbeef);  // checksum
    writeFile(dir.path() / "a.zip", l.bytes);
    auto zip = ZipReader::Open(dir.path() / "a.zip");
    ASSERT_TRUE(zip.ok());
    Status s = zip->ExtractTo(zip->entries()[0], dir.path() / "out");
    ASSERT_FALSE(s.ok());
    // A failed extraction leaves no output file, not even a partial one.
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(ZipReader, MissingFileIsAnError) {
    TempDir dir;
    auto zip = ZipReader::Open(dir.path() / "none.zip");
    // A path with no file fails at Open, before any entry is read.
    ASSERT_FALSE(zip.ok());
}

// Every truncation and every single damaged byte of small archives. A cut
// archive (an interrupted download) is always refused; a damaged byte may go
// unnoticed (in a name, say), but the reader stays inside the file.
TEST(ZipReader, SurvivesEveryTruncationAndByteFlip) {
    TempDir dir;
    // Our writer's two-entry archive, the Info-ZIP archive, and below a one-entry zip64 archive.
    std::vector<std::string> archives = {
        makeZip(dir.path() / "x.zip", {{"a/bin/ffmpeg.exe", patternBytes(300)}, {"b.txt", "bbbbbbbbbbbbbbbbbb"}}),
        std::string(std::begin(kInfoZipArchive), std::end(kInfoZipArchive)),
    };
    {
        // A threshold of 1 puts this entry's fields into zip64 form.
        auto zip64 = ZipWriter::Create(dir.path() / "z64.zip", 1);
        ASSERT_TRUE(zip64.ok());
        std::istringstream in(patternBytes(200));
        ASSERT_TRUE(zip64->Add("a/bin/ffmpeg.exe", in).ok());
        ASSERT_TRUE(zip64->Finish().ok());
        archives.push_back(readFile(dir.path() / "z64.zip"));
    }
    for (const std::string& good : archives) {
        // Each undamaged archive must read cleanly, so failures below come from the cut or flip.
        ASSERT_EQ(readAllInMemory(good), "");
        // Every proper prefix, down to the empty string, must give an error.
        for (size_t n = 0; n < good.size(); ++n) {
            EXPECT_NE(readAllInMemory(good.substr(0, n)), "") << "cut to " << n << " bytes";
        }
        for (size_t i = 0; i < good.size(); ++i) {
            std::string bad = good;
            // XOR with 0xff changes all eight bits of one byte. The result is ignored; reading
            // must just return without crashing.
            bad[i] = static_cast<char>(bad[i] ^ 0xff);
            readAllInMemory(bad);
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
