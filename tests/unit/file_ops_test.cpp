/*
 * Tests CopyFileTo, ZipFiles and ZipWriter by writing into a TempDir and reading the results back.
 * Archives are checked by readZip, a strict in-test parser that rebuilds every entry from the end
 * record, central directory, local headers and data descriptors, inflating each with zlib and
 * checking its CRC. Where python3 and unzip run, checkWithTools also has both read the archive.
 * binaryContent supplies deterministic, poorly compressible data, and the failure tests check that
 * a failed call leaves the destination and its folder as they were.
 */
#include "core/file_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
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

// ---- Reading archives back ---------------------------------------------------

struct ZipEntry {
    std::string name;
    // General-purpose flags as stored in the central header; readZip requires the local header to
    // carry the same value.
    uint16_t flags = 0;
    std::string data;
};

// Reads an unsigned little-endian integer of `bytes` bytes at offset `at`, building it from the
// highest byte down; for example the bytes 50 4B with bytes=2 give 0x4B50. It throws instead of
// reading past the string, so a truncated archive fails readZip rather than yielding garbage.
uint32_t le(const std::string& s, size_t at, int bytes) {
    if (at + bytes > s.size()) throw std::runtime_error("read past the end");
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Inflates raw deflate data into a buffer of exactly `expected` bytes in one Z_FINISH call; the
// negative window size means no zlib header or trailer is expected.
std::string inflateRaw(const std::string& in, size_t expected) {
    std::string out(expected, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // inflateEnd runs before the result is checked, so the stream is released on every path.
    inflateEnd(&z);
    // Success needs the stream end, every input byte consumed and the output exactly filled, so
    // trailing junk or a size that disagrees with the header both throw.
    if (rc != Z_STREAM_END || z.avail_in != 0 || z.avail_out != 0) throw std::runtime_error("bad deflate data");
    return out;
}

// Takes the archive apart as a strict reader would: the end record, the
// central directory, and for every entry its local header, data and data
// descriptor, which must all agree. Throws at the first inconsistency.
std::vector<ZipEntry> readZip(const std::string& zip) {
    // 22 bytes is the fixed size of an end record with no comment; requiring it at the very end
    // also rules out an archive comment or trailing bytes.
    if (zip.size() < 22) throw std::runtime_error("too short");
    const size_t end = zip.size() - 22;
    if (le(zip, end, 4) != 0x06054b50) throw std::runtime_error("no end record at the very end");
    const uint32_t count = le(zip, end + 10, 2), dirSize = le(zip, end + 12, 4), dirStart = le(zip, end + 16, 4);
    // The entries on this disk must equal the total count, and the central directory must end
    // exactly where the end record begins.
    if (le(zip, end + 8, 2) != count || dirStart + dirSize != end) throw std::runtime_error("bad end record");
    std::vector<ZipEntry> entries;
    // nextLocal is where the next local header must start, beginning at offset 0.
    size_t at = dirStart, nextLocal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        ZipEntry e;
        e.flags = le(zip, at + 8, 2);
        const uint32_t method = le(zip, at + 10, 2), time = le(zip, at + 12, 2), date = le(zip, at + 14, 2);
        const uint32_t crc = le(zip, at + 16, 4), csize = le(zip, at + 20, 4), size = le(zip, at + 24, 4);
        const uint32_t nameLen = le(zip, at + 28, 2), extraLen = le(zip, at + 30, 2), commentLen = le(zip, at + 32, 2);
        const uint32_t local = le(zip, at + 42, 4);
        e.name = zip.substr(at + 46, nameLen);
        // A central header is 46 fixed bytes followed by the name, extra field and comment.
        at += 46 + nameLen + extraLen + commentLen;
        // Only deflate (method 8), zeroed time and date and no extra field are accepted, so zip64
        // layouts, which add extra fields, are checked only through checkWithTools.
        if (method != 8 || time != 0 || date != 0 || extraLen != 0) throw std::runtime_error("unexpected fields");
        if (local != nextLocal) throw std::runtime_error("entries not back to back");
        if (le(zip, local, 4) != 0x04034b50 || le(zip, local + 6, 2) != e.flags || le(zip, local + 8, 2) != 8 ||
            le(zip, local + 26, 2) != nameLen || zip.substr(local + 30, nameLen) != e.name) {
            throw std::runtime_error("local header disagrees");
        }
        // The local extra length is read on its own because it need not match the central one.
        const size_t dataStart = local + 30 + nameLen + le(zip, local + 28, 2);
        e.data = inflateRaw(zip.substr(dataStart, csize), size);
        if (crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())) != crc) {
            throw std::runtime_error("crc mismatch");
        }
        // The data descriptor follows the compressed data directly and is 16 bytes with its
        // signature, so the next local header must start at desc + 16.
        const size_t desc = dataStart + csize;
        if (le(zip, desc, 4) != 0x08074b50 || le(zip, desc + 4, 4) != crc || le(zip, desc + 8, 4) != csize ||
            le(zip, desc + 12, 4) != size) {
            throw std::runtime_error("data descriptor disagrees");
        }
        nextLocal = desc + 16;
        entries.push_back(std::move(e));
    }
    // The directory must follow the last descriptor with no gap.
    if (nextLocal != dirStart) throw std::runtime_error("bytes between the last entry and the directory");
    return entries;
}

// ---- Other zip readers, where installed ----------------------------------------

bool toolRuns(const TempDir& dir, const std::string& command) {
    // Output goes to a file in the temp folder so probing does not clutter the test log.
    const std::string out = pathToUtf8(dir.path() / "probe.txt");
    // The command runs through the shell; only a zero exit status counts as available.
    return std::system((command + " > \"" + out + "\" 2>&1").c_str()) == 0;
}

// Python's zipfile and Info-ZIP's unzip read the archive and find exactly these
// files, in this order, with these contents.
void checkWithTools(const TempDir& dir, const fs::path& archive, const std::vector<fs::path>& files) {
    // The script asserts that every stored CRC checks out (testzip), that the entry names are the
    // base names of `files` in the given order, that each entry is deflated, and that its bytes
    // equal the file on disk.
    const fs::path script = dir.path() / "check.py";
    writeFile(script,
              "import os, sys, zipfile\n"
              "archive, files = sys.argv[1], sys.argv[2:]\n"
              "with zipfile.ZipFile(archive) as z:\n"
              "    assert z.testzip() is None\n"
              "    infos = z.infolist()\n"
              "    assert [i.filename for i in infos] == [os.path.basename(f) for f in files], z.namelist()\n"
              "    for i, f in zip(infos, files):\n"
              "        assert i.compress_type == zipfile.ZIP_DEFLATED\n"
              "        assert z.read(i) == open(f, 'rb').read(), i.filename\n");
    // Every path is wrapped in double quotes so names with spaces or Cyrillic letters reach the
    // script intact.
    std::string command = "python3 \"" + pathToUtf8(script) + "\" \"" + pathToUtf8(archive) + "\"";
    for (const fs::path& f : files) command += " \"" + pathToUtf8(f) + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // unzip -tq tests every entry quietly and exits non-zero on any error.
    const std::string unzip = "unzip -tq \"" + pathToUtf8(archive) + "\"";
    EXPECT_EQ(std::system(unzip.c_str()), 0) << unzip;
}

bool haveTools(const TempDir& dir) { return toolRuns(dir, "python3 --version") && toolRuns(dir, "unzip -v"); }

// Deterministic pseudo-random bytes from a linear congruential step, taking the top byte of the
// state; every byte where i % 3 == 0 is a newline, so i=0 gives '\n'. The result is the same on
// every run and compresses poorly.
std::string binaryContent(size_t size) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        s.push_back(static_cast<char>(i % 3 ? x >> 24 : '\n'));
    }
    return s;
}

// ---- CopyFileTo ---------------------------------------------------------------

TEST(CopyFileTo, CopiesEveryByteAndReplacesTheDestination) {
    TempDir dir;
    const fs::path src = dir.path() / utf8ToPath("Снимок.png");
    // The leading bytes are a CR LF pair, a NUL and 0x1A, which a text-mode copy could translate
    // or stop at.
    const std::string content = std::string("a\r\nb\0c\x1a", 7) + binaryContent(200000);
    writeFile(src, content);
    const fs::path dst = dir.path() / utf8ToPath("копия.png");
    // The destination starts larger than the source, so a copy that did not truncate would leave a
    // tail and fail the comparison.
    writeFile(dst, std::string(500000, 'x'));
    ASSERT_TRUE(CopyFileTo(src, dst).ok());
    EXPECT_EQ(readFile(dst), content);
    EXPECT_EQ(readFile(src), content);

    // An empty source must truncate the destination to zero bytes.
    const fs::path empty = dir.path() / "empty";
    writeFile(empty, "");
    ASSERT_TRUE(CopyFileTo(empty, dst).ok());
    EXPECT_EQ(readFile(dst), "");
}

TEST(CopyFileTo, FailuresLeaveTheDestinationAlone) {
    TempDir dir;
    const fs::path dst = dir.path() / "dst";
    writeFile(dst, "kept");
    EXPECT_FALSE(CopyFileTo(dir.path() / "missing", dst).ok());
    EXPECT_EQ(readFile(dst), "kept");
    writeFile(dir.path() / "src", "data");
    // This destination lies in a folder that does not exist.
    EXPECT_FALSE(CopyFileTo(dir.path() / "src", dir.path() / "no" / "such" / "folder").ok());
}

TEST(CopyFileTo, OntoItselfIsRefusedAndTheFileKept) {
    TempDir dir;
    const fs::path file = dir.path() / "Mivra_2025-03-03_14-05-09.png";
    const std::string content = binaryContent(5000);
    writeFile(file, content);
    // Each spelling reaches the same file as `file`; copying onto any of them must fail and leave
    // the content intact.
    std::vector<std::pair<std::string, fs::path>> spellings = {
        {"same path", file},
        {"dot folder", dir.path() / "." / file.filename()},
        {"up and down", dir.path() / "sub" / ".." / file.filename()},
    };
    // Made after the list is built but before it is used, so the "sub/.." spelling resolves.
    fs::create_directory(dir.path() / "sub");
    std::error_code ec;
    // Links depend on platform and permissions, so each is added only if it could be created.
    fs::create_hard_link(file, dir.path() / "hard", ec);
    if (!ec) spellings.push_back({"hard link", dir.path() / "hard"});
    fs::create_symlink(file, dir.path() / "soft", ec);
    if (!ec) spellings.push_back({"symbolic link", dir.path() / "soft"});
    for (const auto& [what, dst] : spellings) {
        EXPECT_FALSE(CopyFileTo(file, dst).ok()) << what;
        EXPECT_EQ(readFile(file), content) << what;
    }
}

// ---- ZipFiles -----------------------------------------------------------------

struct Packed {
    // Parallel to contents: files[i] was written with contents[i].
    std::vector<fs::path> files;
    std::vector<std::string> contents;
    fs::path archive;
};

// Files in nested folders, with Cyrillic names, compressible, random and
// empty, zipped over an existing larger file.
Packed packSampleFiles(const TempDir& dir) {
    Packed p;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a/b/Mivra_2025-03-03_14-05-09.png", binaryContent(300000)},
        {"a/Mivra_2025-03-03_14-06-00.mp4", std::string(100000, 'z')},
        {"Запись экрана.mp4", "кириллица"},
        {"a/empty.png", ""},
    };
    for (const auto& [name, content] : files) {
        p.files.push_back(dir.path() / utf8ToPath(name));
        p.contents.push_back(content);
        writeFile(p.files.back(), content);
    }
    p.archive = dir.path() / utf8ToPath("Архив.zip");
    // The archive path starts as a larger file, so a leftover tail would push the end record off
    // the very end and fail readZip.
    writeFile(p.archive, std::string(1000000, 'x'));
    Status s = ZipFiles(p.files, p.archive);
    // Reports the writer's error text but still returns, so callers go on to check what was
    // written.
    EXPECT_TRUE(s.ok()) << s.error().text;
    return p;
}

TEST(ZipFiles, WritesOneDeflatedEntryPerFileByBaseNameInOrder) {
    TempDir dir;
    const Packed p = packSampleFiles(dir);
    std::vector<ZipEntry> entries = readZip(readFile(p.archive));
    ASSERT_EQ(entries.size(), p.files.size());
    for (size_t i = 0; i < p.files.size(); ++i) {
        EXPECT_EQ(entries[i].name, pathToUtf8(p.files[i].filename()));
        EXPECT_EQ(entries[i].data, p.contents[i]) << entries[i].name;
        // Index 2 is the only non-ASCII name in packSampleFiles.
        const bool ascii = i != 2;
        // 0x0008 is the data-descriptor bit every entry carries; 0x0800 is added only for the
        // non-ASCII name.
        EXPECT_EQ(entries[i].flags, ascii ? 0x0008 : 0x0808) << entries[i].name << ": UTF-8 flag only when needed";
    }
    // Uncompressed, the inputs exceed 400000 bytes, so the 100000 repeated bytes must shrink for
    // the archive to stay under this bound.
    EXPECT_LT(fs::file_size(p.archive), 320000u) << "repetitive content is compressed";
}

TEST(ZipFiles, ArchivesAreReadByPythonAndUnzip) {
    TempDir dir;
    if (!haveTools(dir)) GTEST_SKIP() << "python3 or unzip is not available here";
    const Packed p = packSampleFiles(dir);
    checkWithTools(dir, p.archive, p.files);

    // Past 4 GiB sizes and offsets take their zip64 fields; a lowered
    // threshold reaches that layout for every entry, offset and the end.
    // (Info-ZIP's unzip decodes a UTF-8 name in a zip64 entry of an MS-DOS
    // archive differently in its two headers and warns, so the Cyrillic
    // name stays out here.)
    std::vector<fs::path> ascii = p.files;
    // Drops the Cyrillic-named file at index 2.
    ascii.erase(ascii.begin() + 2);
    // The third argument lowers the zip64 threshold: with 1 every entry takes that layout, with
    // 150000 only the larger sizes and later offsets do, so both layouts mix in one archive.
    for (uint64_t from : {uint64_t{1}, uint64_t{150000}}) {
        const fs::path zip64 = dir.path() / "zip64.zip";
        ASSERT_TRUE(ZipFiles(ascii, zip64, from).ok());
        checkWithTools(dir, zip64, ascii);
    }
}

// The names in a folder, to see that nothing was left behind.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(pathToUtf8(e.path().filename()));
    // Sorted so the comparison does not depend on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipFiles, AFileThatCannotBeReadFailsTheWholeArchive) {
    TempDir dir;
    const fs::path one = dir.path() / "in" / "one.png", three = dir.path() / "in" / "three.png";
    writeFile(one, binaryContent(200000));
    writeFile(three, "third");
    // A folder where a file should be: it opens on some systems but cannot be read.
    fs::create_directories(dir.path() / "in" / "folder.png");
    // Each bad input is tried once in the middle of the list and once at the end, after earlier
    // entries were already written.
    for (const fs::path& bad : {dir.path() / "in" / "missing.png", dir.path() / "in" / "folder.png"}) {
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        EXPECT_FALSE(ZipFiles({one, bad, three}, out / "all.zip").ok()) << bad;
        // With no archive beforehand, neither an archive nor any temporary file may remain.
        EXPECT_TRUE(fs::is_empty(out)) << bad << ": something was left";
        writeFile(out / "all.zip", "an earlier archive");
        EXPECT_FALSE(ZipFiles({one, three, bad}, out / "all.zip").ok()) << bad;
        // With an earlier archive present, it must survive unchanged and with no other file beside
        // it.
        EXPECT_THAT(namesIn(out), ::testing::ElementsAre("all.zip")) << bad;
        EXPECT_EQ(readFile(out / "all.zip"), "an earlier archive") << bad;
        // Clears the folder so the next bad path starts from the same state.
        fs::remove_all(out);
    }
}

TEST(ZipFiles, EmptyListGivesAnEmptyArchive) {
    TempDir dir;
    const fs::path archive = dir.path() / "none.zip";
    ASSERT_TRUE(ZipFiles({}, archive).ok());
    EXPECT_TRUE(readZip(readFile(archive)).empty());
    // An empty archive is only the 22-byte end record.
    EXPECT_EQ(fs::file_size(archive), 22u);
}

TEST(ZipFiles, RefusesToReplaceOneOfItsFiles) {
    TempDir dir;
    const fs::path file = dir.path() / "shot.png";
    writeFile(file, "picture");
    // The "." spelling names the same file as the input.
    EXPECT_FALSE(ZipFiles({file}, dir.path() / "." / "shot.png").ok());
    EXPECT_EQ(readFile(file), "picture");
}

TEST(ZipFiles, ReplacesAnEarlierArchiveOnlyWhenComplete) {
    TempDir dir;
    writeFile(dir.path() / "a.png", "first");
    writeFile(dir.path() / "all.zip", std::string(300000, 'x'));
    ASSERT_TRUE(ZipFiles({dir.path() / "a.png"}, dir.path() / "all.zip").ok());
    std::vector<ZipEntry> entries = readZip(readFile(dir.path() / "all.zip"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, "first");
    // Only the input and the archive remain, so no temporary file was left behind.
    EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("a.png", "all.zip"));
}

TEST(ZipFiles, UncreatableArchiveIsAnError) {
    TempDir dir;
    writeFile(dir.path() / "a", "a");
    EXPECT_FALSE(ZipFiles({dir.path() / "a"}, dir.path() / "no" / "such.zip").ok());
}

// A source that yields `good` bytes and then fails, as a disk error would.
class FailingBuffer : public std::streambuf {
public:
    // The whole of good_ becomes the get area, so reads return those bytes without calling
    // underflow.
    explicit FailingBuffer(std::string good) : good_(std::move(good)) {
        setg(good_.data(), good_.data(), good_.data() + good_.size());
    }

protected:
    // Called only once the good bytes are used up; it throws instead of returning end of file,
    // which istream turns into badbit, or rethrows when badbit is in its exception mask.
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    // Owns the bytes the get area points into, so it must live as long as the buffer is used.
    std::string good_;
};

TEST(ZipWriter, EntryFailingPartWayIsTakenOutAgain) {
    TempDir dir;
    const fs::path archive = dir.path() / "a.zip";
    Result<ZipWriter> zip = ZipWriter::Create(archive);
    ASSERT_TRUE(zip.ok());
    std::istringstream first("first entry");
    ASSERT_TRUE(zip->Add("first.txt", first).ok());
    // 300000 bytes means the failure comes only after a large part of the entry has been read.
    FailingBuffer failing(binaryContent(300000));
    std::istream broken(&failing);
    EXPECT_FALSE(zip->Add("broken.bin", broken).ok());
    std::istringstream last("last entry");
    // The writer must stay usable after a failed Add.
    ASSERT_TRUE(zip->Add("last.txt", last).ok());
    ASSERT_TRUE(zip->Finish().ok());

    // readZip's back-to-back and directory checks would throw here if any bytes of the broken
    // entry were left.
    std::vector<ZipEntry> entries = readZip(readFile(archive));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "first.txt");
    EXPECT_EQ(entries[1].name, "last.txt");
    EXPECT_EQ(entries[1].data, "last entry");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
