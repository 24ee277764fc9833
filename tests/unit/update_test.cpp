/*
 * Tests the self-update: recognising downloaded executables and checking that they are complete,
 * the signature and speed helpers, and the check, download, swap and restart steps. They also test
 * the update flow that reports progress to a window, and the application and Updater built on it.
 * Test images are built byte by byte by elfFile, peFile, elfImage and peImage. An UpdateSystem of
 * function members routes HTTP GETs to a FakeUpdateServer and logs renames, detached starts, waits
 * and sleeps in the fixture, so each step's effects can be read from renames, log and the files
 * beside the executable. UpdateFlowTest adds a script target that parses each pushed event back
 * into JSON.
 */
#include "core/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.h"
#include "app/startup.h"
#include "app/update_flow.h"
#include "core/executable_format.h"
#include "core/task_runner.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The first bytes of an ELF x86-64 executable, padded to `size`.
std::string elfFile(size_t size, uint16_t machine = 62, uint8_t elfClass = 2) {
    // At least 64 bytes, the size of an ELF64 header; the header is zeroed, and anything after it
    // stays 'x' filler.
    std::string s(std::max<size_t>(size, 64), 'x');
    std::fill(s.begin(), s.begin() + 64, '\0');
    // Magic at offset 0; byte 4 is the class (2 here, 1 for the "elf 32-bit" case), byte 5 the
    // data encoding and byte 6 the version.
    s.replace(0, 4,
              "\x7f"
              "ELF");
    s[4] = static_cast<char>(elfClass);
    s[5] = 1;
    s[6] = 1;
    s[16] = 2;  // ET_EXEC
    // e_machine at offset 18, little endian: 62 by default, 183 in the "elf aarch64" case.
    s[18] = static_cast<char>(machine & 0xff);
    s[19] = static_cast<char>(machine >> 8);
    return s;
}

// A PE image's headers: MZ stub, PE signature, COFF header, optional header.
std::string peFile(uint16_t machine = 0x8664, uint16_t magic = 0x20b, uint16_t subsystem = 2,
                   uint16_t characteristics = 0x0022) {
    // 1024 zero bytes leave room for every field written below; the subsystem field, the last one,
    // ends at 0x80+24+70.
    std::string s(1024, '\0');
    auto put16 = [&](size_t at, uint16_t v) {
        s[at] = static_cast<char>(v & 0xff);
        s[at + 1] = static_cast<char>(v >> 8);
    };
    s.replace(0, 2, "MZ");
    // e_lfanew at 0x3c points to the PE signature at 0x80, so the COFF header starts at 0x84 with
    // the machine field.
    put16(0x3c, 0x80);
    s.replace(0x80, 4, std::string("PE\0\0", 4));
    put16(0x84, machine);
    // SizeOfOptionalHeader is 240, so the section headers begin at 0x80+24+240, where peImage
    // places them.
    put16(0x80 + 20, 240);
    // The default 0x0022 passes; the "pe dll" case adds 0x2000 and is refused.
    put16(0x80 + 22, characteristics);
    // Optional header magic: 0x20b in the accepted case, 0x10b in the i386 one.
    put16(0x80 + 24, magic);
    // Subsystem at offset 68 of the optional header: 2 in the accepted case, 3 in the console
    // case.
    put16(0x80 + 24 + 68, subsystem);
    return s;
}

// Writes v little endian into `bytes` bytes starting at `at`, dropping higher bits; s must already
// be long enough.
void put(std::string& s, size_t at, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// An ELF executable with two loaded segments and four sections (one of
// them .bss, which takes no room in the file); the section header table at
// the end, as linkers put it, or before the sections.
std::string elfImage(bool tableAtEnd = true) {
    // 0xd00 bytes in all; everything after the 64-byte header is 'c', so no stray zero bytes pose
    // as fields.
    std::string s = elfFile(0xd00);
    std::fill(s.begin() + 64, s.end(), 'c');
    // At 0xc00 the four 64-byte section headers end exactly at 0xd00, the end of the file; at
    // 0x100 they end at 0x200, before the contents at 0x300.
    const uint64_t table = tableAtEnd ? 0xc00 : 0x100;
    const uint64_t data = tableAtEnd ? 0x200 : 0x300;  // the sections' contents
    put(s, 32, 64, 8);                                 // e_phoff
    put(s, 40, table, 8);                              // e_shoff
    put(s, 54, 56, 2);                                 // e_phentsize
    put(s, 56, 2, 2);                                  // e_phnum
    put(s, 58, 64, 2);                                 // e_shentsize
    put(s, 60, 4, 2);                                  // e_shnum
    auto segment = [&](int i, uint64_t offset, uint64_t size) {
        // Program headers follow the ELF header at 64, 56 bytes each, so the two occupy bytes 64
        // to 176.
        const size_t at = 64 + 56 * size_t(i);
        put(s, at, 1, 4);  // PT_LOAD
        put(s, at + 8, offset, 8);
        put(s, at + 32, size, 8);
        put(s, at + 40, size + 0x1000, 8);  // p_memsz: more in memory than in the file
    };
    // Segment 0 runs from 0 to the contents and segment 1 from there to 0xd00, so together they
    // span the whole file.
    segment(0, 0, data);
    segment(1, data, 0xd00 - data);
    auto section = [&](int i, uint32_t type, uint64_t offset, uint64_t size) {
        const size_t at = table + 64 * size_t(i);
        std::fill(s.begin() + at, s.begin() + at + 64, '\0');
        put(s, at + 4, type, 4);
        put(s, at + 24, offset, 8);
        put(s, at + 32, size, 8);
    };
    section(0, 0, 0, 0);                 // SHT_NULL
    section(1, 1, data, 0x500);          // .text
    section(2, 8, 0xd00, 0x100000);      // .bss: nothing in the file
    // With the table at the end, .data runs from 0x700 to 0xc00, where the table begins; with it
    // first, from 0x800 to 0xd00. Either way the headers name the file's last bytes, so any cut
    // leaves something missing.
    section(3, 1, data + 0x500, 0x500);  // .data, up to the end
    return s;
}

// A PE32+ GUI program with two sections, and after them either a COFF
// symbol table with its strings (as MinGW links) or a certificate table (an
// Authenticode signature), at the end of the file.
std::string peImage(bool signed_) {
    std::string s = peFile();
    // Filled with 'p' up to 0xd00: sections at 0x400 to 0xa00 and 0xa00 to 0xc00, then the
    // trailing table from 0xc00 to the end.
    s.resize(0xd00, 'p');
    if (!signed_) {
        // COFF symbol records are 18 bytes, so ten take 180 bytes from 0xc00; the string table's
        // size field right after them, 0x4c, brings the end exactly to 0xd00.
        put(s, 0x80 + 12, 0xc00, 4);   // PointerToSymbolTable
        put(s, 0x80 + 16, 10, 4);      // NumberOfSymbols: 180 bytes
        put(s, 0xc00 + 180, 0x4c, 4);  // the string table's size, its own 4 bytes included
    }
    // The optional header follows the 4-byte signature at 0x80 and the 20-byte COFF header.
    const size_t opt = 0x80 + 24;
    put(s, 0x80 + 6, 2, 2);      // NumberOfSections
    put(s, opt + 60, 0x400, 4);  // SizeOfHeaders
    put(s, opt + 108, 16, 4);    // NumberOfRvaAndSizes
    if (signed_) {
        // Data directory 4, 32 bytes into the directories at opt+112; 0xc00 plus 0x100 ends
        // exactly at 0xd00.
        put(s, opt + 112 + 32, 0xc00, 4);  // the certificate table: a file offset
        put(s, opt + 112 + 36, 0x100, 4);
    }
    auto section = [&](int i, uint32_t rawAt, uint32_t rawSize) {
        // Section headers are 40 bytes each, after the 240-byte optional header, with the raw size
        // at +16 and the file pointer at +20.
        const size_t at = opt + 240 + 40 * size_t(i);
        put(s, at + 16, rawSize, 4);
        put(s, at + 20, rawAt, 4);
    };
    section(0, 0x400, 0x600);
    section(1, 0xa00, 0x200);
    return s;
}

// The same bytes pass for one kind and fail for the other, so the check depends on the kind the
// running build expects.
TEST(ExecutableKind, TellsProgramsOfThisPlatformFromOthers) {
    using K = ExecutableKind;
    struct Case {
        const char* what;
        std::string head;
        K kind;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"elf x86-64", elfFile(64), K::Elf64X86, true},
        {"elf aarch64", elfFile(64, 183), K::Elf64X86, false},
        {"elf 32-bit", elfFile(64, 62, 1), K::Elf64X86, false},
        {"elf cut short", elfFile(64).substr(0, 40), K::Elf64X86, false},
        {"pe on linux", peFile(), K::Elf64X86, false},
        {"text", "#!/bin/sh\necho this is a script, not a build of the program\n", K::Elf64X86, false},
        {"pe32+ gui", peFile(), K::Pe64X86Gui, true},
        {"pe i386", peFile(0x14c, 0x10b), K::Pe64X86Gui, false},
        {"pe arm64", peFile(0xaa64), K::Pe64X86Gui, false},
        {"pe console", peFile(0x8664, 0x20b, 3), K::Pe64X86Gui, false},
        {"pe dll", peFile(0x8664, 0x20b, 2, 0x2022), K::Pe64X86Gui, false},
        {"pe header beyond the file", peFile().substr(0, 0x90), K::Pe64X86Gui, false},
        {"elf on windows", elfFile(4096), K::Pe64X86Gui, false},
        {"html error page", "<html><body>502 Bad Gateway</body></html>" + std::string(100, ' '), K::Pe64X86Gui, false},
    };
    // "elf cut short" keeps 40 of the 64 header bytes, and "pe header beyond the file" ends at
    // 0x90, inside the COFF header.
    for (const Case& c : cases) EXPECT_EQ(HasExecutableKind(c.head, c.kind), c.ok) << c.what;
}

// A download cut short by a connection that simply ended must not pass for a
// build: wherever the cut falls after the first bytes, something the headers
// place in the file is missing.
TEST(ExecutableImage, ACutAnywhereIsIncomplete) {
    using K = ExecutableKind;
    struct Case {
        const char* what;
        std::string image;
        K kind;
    };
    const std::vector<Case> cases = {
        {"elf, section headers at the end", elfImage(true), K::Elf64X86},
        {"elf, section headers first", elfImage(false), K::Elf64X86},
        {"pe with symbols", peImage(false), K::Pe64X86Gui},
        {"signed pe", peImage(true), K::Pe64X86Gui},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(HasExecutableKind(c.image, c.kind)) << c.what;
        EXPECT_TRUE(ExecutableImageComplete(c.image, c.kind)) << c.what;
        // Every prefix from 0 bytes up to one short of the whole is tried, 3328 per image, and
        // none may pass both checks.
        for (size_t n = 0; n < c.image.size(); ++n) {
            const std::string cut = c.image.substr(0, n);
            ASSERT_FALSE(HasExecutableKind(cut, c.kind) && ExecutableImageComplete(cut, c.kind))
                << c.what << " cut to " << n << " bytes";
        }
    }
    // Headers that place something past the end, with nothing cut.
    std::string segment = elfImage();
    // Sets p_filesz of the second program header (64+56, field at +32).
    put(segment, 64 + 56 + 32, 0xd01, 8);  // the second segment one byte longer than the file
    EXPECT_FALSE(ExecutableImageComplete(segment, K::Elf64X86));
    std::string entries = elfImage();
    // 16 is less than the 56 bytes an ELF64 program header needs.
    put(entries, 54, 16, 2);  // program headers too small to be read
    EXPECT_FALSE(ExecutableImageComplete(entries, K::Elf64X86));
    std::string strings = peImage(false);
    // A size field of 0x4d makes the string table end at 0xd01.
    put(strings, 0xc00 + 180, 0x4d, 4);  // a string table one byte longer than the file
    EXPECT_FALSE(ExecutableImageComplete(strings, K::Pe64X86Gui));
    std::string certificate = peImage(true);
    // A certificate size of 0x101 makes the table end at 0xd01, one byte past the file.
    put(certificate, 0x80 + 24 + 112 + 36, 0x101, 4);
    EXPECT_FALSE(ExecutableImageComplete(certificate, K::Pe64X86Gui));
}

TEST(ReleaseSignatureFormats, Base64KeyAndSignature) {
    EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
    // A line break inside the input is skipped. The refused inputs have missing padding, '=' in
    // the middle, a character outside the alphabet, and too much padding.
    EXPECT_EQ(DecodeBase64("aGVs\nbG8h"), "hello!");
    EXPECT_EQ(DecodeBase64(""), "");
    for (const char* bad : {"aGVsbG8", "aGV=bG8h", "a*==", "aGVsbG8=="}) EXPECT_FALSE(DecodeBase64(bad)) << bad;

    // "openssl ec -pubout -outform DER" of a P-256 key: a fixed prefix, then 04 || X || Y.
    const std::string prefix = *DecodeBase64("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");
    std::string point(64, '\x11');
    EXPECT_EQ(P256PointFromPublicKeyInfo(prefix + point), point);
    // Sixty-three point bytes make the key one byte short, which is refused.
    EXPECT_FALSE(P256PointFromPublicKeyInfo(prefix + point.substr(1)));
    std::string otherCurve = prefix + point;
    otherCurve[22] = 0x22;  // secp384r1's last arc
    EXPECT_FALSE(P256PointFromPublicKeyInfo(otherCurve));

    // SEQUENCE { INTEGER r (33 bytes: leading zero), INTEGER s (31 bytes) }
    std::string r(32, '\x80'), s(31, '\x05');
    // 0x44 is 68 bytes: 2+33 for r and 2+31 for s; r carries a leading zero because its first
    // byte, 0x80, has the high bit set.
    std::string der = std::string("\x30\x44\x02\x21\x00", 5) + r + "\x02\x1f" + s;
    // The raw form is r then s, each exactly 32 bytes: r drops its zero byte, and s gains one in
    // front.
    EXPECT_EQ(P256SignatureToRaw(der), r + std::string(1, '\0') + s);
    EXPECT_FALSE(P256SignatureToRaw(der.substr(0, der.size() - 1)));
    EXPECT_FALSE(P256SignatureToRaw(der + "x"));
    EXPECT_FALSE(P256SignatureToRaw("text, not a signature"));
}

TEST(FormatSpeed, UnitsOf1024) {
    // 3145728 bytes over 2 s is 1572864 B/s, 1.5 times 1024*1024. KB values are shown whole and MB
    // values with one decimal, while anything under 1024 stays in bytes.
    EXPECT_EQ(FormatSpeed(3145728, 2s), "1.5 MB/s");
    EXPECT_EQ(FormatSpeed(2048, 1s), "2 KB/s");
    EXPECT_EQ(FormatSpeed(500, 1s), "500 B/s");
    EXPECT_EQ(FormatSpeed(1023, 1s), "1023 B/s");
    EXPECT_EQ(FormatSpeed(1048576, 1s), "1.0 MB/s");
    // A zero or negative duration gives a dash rather than a rate.
    EXPECT_EQ(FormatSpeed(500, 0s), "\u2014");
    EXPECT_EQ(FormatSpeed(500, -1s), "\u2014");
}

// ---- The update server and the system, faked --------------------------------

struct Route {
    // By default: status 200, an empty body, the length declared, and the body handed over in 1
    // MiB chunks.
    Route(int status = 200, std::string body = "", bool declareLength = true, size_t chunk = 1 << 20)
        : status(status), body(std::move(body)), declareLength(declareLength), chunk(chunk) {}
    int status;
    std::string body;
    bool declareLength;
    size_t chunk;
    std::optional<Error> failAfterBody;  // the transport fails once the body is out
    // The connection ends quietly after this many bytes of the body, its
    // declared length unchanged.
    std::optional<size_t> endAfter;
    // Runs before each chunk of the body is handed over, with its offset.
    std::function<void(size_t at)> beforeChunk;
    // The server goes silent before the chunk at this offset until the
    // transfer is cancelled, as a stalled connection does.
    std::optional<size_t> holdAt;
};

// Recorded on each call, so tests can check the URL, the time limit and options such as the user
// agent and httpsOnly.
struct Request {
    std::string url;
    std::chrono::milliseconds limit;
    platform::HttpGetOptions options;
};

class FakeUpdateServer {
public:
    // Keyed by the part of the URL after kBase; unknown paths answer 404 "not found".
    std::map<std::string, Route> routes;

    std::vector<Request> requests() {
        std::lock_guard lock(mu);
        return requests_;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> p;
        for (const Request& r : requests()) p.push_back(r.url.substr(std::string(kBase).size()));
        return p;
    }

    // Calls the handlers in the client's order: the cancelled check, then onResponse with the
    // status and declared length (-1 when none), then onBody for each chunk, then the transport's
    // result. A handler that returns false ends the transfer with "aborted".
    Status get(const std::string& url, std::chrono::milliseconds limit, const platform::HttpGetHandlers& h,
               const platform::HttpGetOptions& options) {
        // The route is copied under the lock, and the rest of the transfer works on the copy.
        Route route;
        {
            std::lock_guard lock(mu);
            requests_.push_back({url, limit, options});
            auto it = routes.find(url.substr(std::string(kBase).size()));
            route = it == routes.end() ? Route{404, "not found"} : it->second;
        }
        if (h.cancelled && h.cancelled()) return Error{"cancelled"};
        if (h.onResponse &&
            !h.onResponse(route.status, route.declareLength ? static_cast<int64_t>(route.body.size()) : -1)) {
            return Error{"aborted"};
        }
        // endAfter shortens only what is sent, while onResponse has already reported the full
        // length; this is how a connection that simply ends early looks.
        const std::string_view sent =
            std::string_view(route.body).substr(0, route.endAfter.value_or(std::string::npos));
        for (size_t at = 0; at < sent.size(); at += route.chunk) {
            if (route.beforeChunk) route.beforeChunk(at);
            // With holdAt 1000 and 1000-byte chunks, the first chunk is delivered and the transfer
            // then goes silent.
            if (route.holdAt == at) return hold(h);
            if (h.onBody && !h.onBody(sent.substr(at, route.chunk))) return Error{"aborted"};
        }
        // Otherwise the transfer reports success, even when endAfter cut the body.
        if (route.failAfterBody) return *route.failAfterBody;
        return {};
    }

    static constexpr const char* kBase = "https://updates.example.test/base";

    // Waits until a transfer is held silent.
    void waitHeld() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return held_ > 0; });
    }
    // Transfers held silent that have not given up yet.
    int holding() {
        std::lock_guard lock(mu);
        return held_;
    }

private:
    // Asks the transfer whether it is cancelled, as the HTTP client does
    // while it waits for the server.
    Status hold(const platform::HttpGetHandlers& h) {
        // held_ is raised and waiters are woken before the polling, so waitHeld returns. The loop
        // then asks cancelled every 5 ms, giving up the lock while it waits.
        std::unique_lock lock(mu);
        ++held_;
        cv.notify_all();
        while (!(h.cancelled && h.cancelled())) cv.wait_for(lock, std::chrono::milliseconds(5));
        --held_;
        return Error{"cancelled"};
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Request> requests_;
    int held_ = 0;
};

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() {
        // The running executable is a 5000-byte ELF file; later tests compare its bytes to tell
        // whether a swap happened.
        exe = dir.path() / "mivra";
        writeFile(exe, elfFile(5000));
        UpdateSystem s;
        s.baseUrl = FakeUpdateServer::kBase;
        s.currentExe = [this] { return exe; };
        s.httpGet = [this](const std::string& url, std::chrono::milliseconds limit, const platform::HttpGetHandlers& h,
                           const platform::HttpGetOptions& o) { return server.get(url, limit, h, o); };
        s.executableKind = ExecutableKind::Elf64X86;
        // Each rename is logged before it is tried, so a refused one still appears. failRename
        // picks which call (1-based) is refused, and afterRename runs only after a real rename
        // succeeded.
        s.rename = [this](const fs::path& from, const fs::path& to) -> Status {
            renames.push_back(from.filename().string() + " -> " + to.filename().string());
            if (failRename == static_cast<int>(renames.size())) return Error{"rename refused"};
            std::error_code ec;
            fs::rename(from, to, ec);
            if (ec) return Error{ec.message()};
            if (afterRename) afterRename(static_cast<int>(renames.size()));
            return {};
        };
        // A fixed PID, so helper command lines read "--restart-after 4321".
        s.currentPid = [] { return 4321u; };
        s.startDetached = [this](const fs::path& program, const std::vector<std::string>& args) -> Status {
            std::string line = "detached " + program.filename().string();
            for (const std::string& a : args) line += " " + a;
            log.push_back(line);
            // startFails fails only the detached start; the line is logged anyway.
            return startFails ? Status(Error{"cannot start"}) : Status();
        };
        s.startProgram = [this](const fs::path& program) -> Status {
            log.push_back("program " + program.string());
            return {};
        };
        s.waitForExit = [this](uint32_t pid) -> Status {
            log.push_back("wait " + std::to_string(pid));
            return {};
        };
        s.sleep = [this](std::chrono::milliseconds ms) { log.push_back("sleep " + std::to_string(ms.count())); };
        // Tests may change fields of system afterwards; shared() copies it again each time.
        system = s;
    }

    // The system as the application holds it.
    std::shared_ptr<const UpdateSystem> shared() const { return std::make_shared<const UpdateSystem>(system); }

    // The suffix is appended to the whole file name, giving mivra.new and mivra.old beside the
    // executable.
    fs::path with(const char* suffix) const {
        fs::path p = exe;
        p += suffix;
        return p;
    }
    void setExeTime(std::chrono::system_clock::time_point t) {
        // Goes through file_clock, so tests can set the file's time in system time and compare it
        // with the server's seconds.
        fs::last_write_time(exe, std::chrono::file_clock::from_sys(t));
    }

    TempDir dir;
    fs::path exe;
    FakeUpdateServer server;
    UpdateSystem system;
    std::vector<std::string> renames;
    int failRename = 0;                    // the rename (1-based) that fails
    std::function<void(int)> afterRename;  // after each rename that succeeded (1-based)
    bool startFails = false;
    std::vector<std::string> log;
};

// The package's build has no update address: neither the check nor the
// download asks any server, even with the server's address still set.
TEST_F(UpdateTest, PackageBuildAsksNoServer) {
    // Routes that would offer an update exist, so any request would show in requests().
    server.routes["/releases/check"] = {200, "9999999999"};
    server.routes["/releases/last"] = {200, elfFile(6000)};
    for (const bool keepAddress : {false, true}) {
        SCOPED_TRACE(keepAddress ? "address left set" : "no address");
        UpdateSystem packaged = system;
        packaged.packaged = true;
        if (!keepAddress) packaged.baseUrl.clear();
        EXPECT_FALSE(NeedsUpdate(packaged).ok());
        EXPECT_FALSE(DownloadUpdate(packaged, nullptr).ok());
        EXPECT_FALSE(fs::exists(with(".new")));
    }
    // No requests across both variants: neither call reached the transport.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateTest, ReleaseTimeFromTheCheckBody) {
    struct Case {
        std::string body;
        std::optional<int64_t> time;  // nullopt: "bad filemtime"
    };
    // Surrounding whitespace and a plus sign are accepted. Zero, negatives, inner spaces, letters,
    // an empty body, values above INT64_MAX and 70 digits are refused, while a 70-character body
    // of one number and spaces passes.
    const std::vector<Case> cases = {
        {"1700000000\n", 1700000000},
        {"  \t1700000000 \r\n", 1700000000},
        {"+42", 42},
        {"1", 1},
        {"9223372036854775807", INT64_MAX},
        {"1700000000" + std::string(60, ' '), 1700000000},
        {std::string(70, '1'), std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"12 34", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        server.routes["/releases/check"] = {200, c.body};
        auto t = remoteReleaseTime(system);
        if (c.time) {
            ASSERT_TRUE(t.ok()) << c.body << ": " << t.error().text;
            EXPECT_EQ(*t, *c.time) << c.body;
        } else {
            ASSERT_FALSE(t.ok()) << c.body;
            EXPECT_EQ(t.error().text, "bad filemtime") << c.body;
        }
    }
    // Only the last request is checked; each check above goes to the same URL.
    const Request r = server.requests().back();
    EXPECT_EQ(r.url, std::string(FakeUpdateServer::kBase) + "/releases/check");
    EXPECT_EQ(r.limit, 15s);
    EXPECT_EQ(r.options.userAgent, "Mivra/update");
    EXPECT_EQ(r.options.maxRedirects, 10);
    EXPECT_TRUE(r.options.httpsOnly);
}

TEST_F(UpdateTest, CheckFailures) {
    // A non-200 status gives an error naming it, which NeedsUpdate passes on unchanged; a
    // transport failure after the body replaces the parsed time with the transport's message.
    server.routes["/releases/check"] = {503, "1700000000"};
    EXPECT_EQ(remoteReleaseTime(system).error().text, "check failed: HTTP 503");
    EXPECT_EQ(NeedsUpdate(system).error().text, "check failed: HTTP 503");
    server.routes["/releases/check"] = {200, "1700000000"};
    server.routes["/releases/check"].failAfterBody = Error{"timed out"};
    EXPECT_EQ(remoteReleaseTime(system).error().text, "timed out");
}

TEST_F(UpdateTest, NeedsUpdateComparesWholeSeconds) {
    const auto release = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
    server.routes["/releases/check"] = {200, "1700000000"};
    // 900 ms past the release second, the local time truncates to 1700000000, equal to the
    // release, so no update is needed.
    setExeTime(release + 900ms);
    auto local = localExeTime(system);
    ASSERT_TRUE(local.ok()) << local.error().text;
    EXPECT_EQ(*local, 1700000000);
    EXPECT_EQ(NeedsUpdate(system).value(), false) << "same second";
    server.routes["/releases/check"] = {200, "1700000001"};
    // One second newer on the server is enough to need an update.
    EXPECT_EQ(NeedsUpdate(system).value(), true);
    setExeTime(release + 5s);
    EXPECT_EQ(NeedsUpdate(system).value(), false) << "newer executable";

    fs::remove(exe);
    // Without the executable there is no local time to compare, so NeedsUpdate fails rather than
    // answering.
    EXPECT_FALSE(NeedsUpdate(system).ok()) << "no executable to compare";
}

TEST_F(UpdateTest, DownloadWritesTheNewBuildBesideTheExecutable) {
    // 300000 bytes in 4096-byte chunks: 73 full reads and a last one of 992 bytes.
    const std::string build = elfFile(300'000);
    for (bool declared : {true, false}) {
        server.routes["/releases/last"] = {200, build, declared, 4096};
        std::vector<std::pair<int64_t, int64_t>> calls;
        auto path = DownloadUpdate(system, [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
        ASSERT_TRUE(path.ok()) << path.error().text;
        EXPECT_EQ(*path, with(".new"));
        EXPECT_TRUE(readFile(*path) == build);
        // The new file gets the running executable's permissions.
        EXPECT_EQ(fs::status(*path).permissions(), fs::status(exe).permissions());
        // One call per read, and one for the read that found the end.
        ASSERT_EQ(calls.size(), (build.size() + 4095) / 4096 + 1);
        // 74 reads plus the end make 75 calls; total is the declared length, or -1 when none was
        // sent.
        const int64_t total = declared ? static_cast<int64_t>(build.size()) : -1;
        EXPECT_EQ(calls.front(), std::make_pair(int64_t{4096}, total));
        EXPECT_EQ(calls.back(), std::make_pair(static_cast<int64_t>(build.size()), total));
        for (const auto& c : calls) EXPECT_EQ(c.second, total);
    }
    // Downloads get a 600 s limit, against 15 s for the check.
    EXPECT_EQ(server.requests().back().limit, 600s);
    EXPECT_EQ(server.requests().back().options.userAgent, "Mivra/update");
}

TEST_F(UpdateTest, FailedDownloadsLeaveNothingBehind) {
    struct Case {
        const char* what;
        Route route;
        std::string error;
    };
    // The whole body arrives and then the transport fails; the partial file must still go.
    Route cut{200, elfFile(10'000)};
    cut.failAfterBody = Error{"timed out"};
    // Connections that end early without any error of the transport.
    Route shortOfLength{200, elfImage()};
    // 3000 of 0xd00 bytes arrive while 0xd00 is declared, so the short count shows.
    shortOfLength.endAfter = 3000;
    // Without a declared length only the image check can tell: 3000 bytes end before the section
    // header table at 0xc00.
    Route shortOfImage{200, elfImage(), false};
    shortOfImage.endAfter = 3000;
    Route shortOfSection{200, elfImage(false), false};
    // Cut where the table would begin at the end; with the table first, that point lies inside
    // .data, which runs from 0x800 to 0xd00.
    shortOfSection.endAfter = 0xc00;
    const std::vector<Case> cases = {
        {"empty", {200, ""}, "download too small"},
        {"63 bytes", {200, elfFile(64).substr(0, 63)}, "download too small"},
        {"missing", {404, "not here"}, "download failed: HTTP 404"},
        {"cut off", cut, "timed out"},
        {"cut off before its declared length", shortOfLength, "download incomplete"},
        {"cut off without a declared length", shortOfImage, "incomplete executable"},
        {"cut off in a section without a declared length", shortOfSection, "incomplete executable"},
        {"a text file", {200, std::string(1000, 'a')}, "not an executable for this system"},
        {"another architecture", {200, elfFile(1000, 183)}, "not an executable for this system"},
        {"a windows build", {200, peFile()}, "not an executable for this system"},
    };
    for (const Case& c : cases) {
        // A leftover .new is written before each case, and it must be gone after the failure too.
        writeFile(with(".new"), "left from an earlier attempt");
        server.routes["/releases/last"] = c.route;
        auto path = DownloadUpdate(system, nullptr);
        ASSERT_FALSE(path.ok()) << c.what;
        EXPECT_EQ(path.error().text, c.error) << c.what;
        EXPECT_FALSE(fs::exists(with(".new"))) << c.what;
    }
    // A bare 64-byte header passes where 63 bytes were too small.
    server.routes["/releases/last"] = {200, elfFile(64)};
    EXPECT_TRUE(DownloadUpdate(system, nullptr).ok()) << "64 bytes are enough";
    for (bool declared : {true, false}) {
        server.routes["/releases/last"] = {200, elfImage(), declared};
        EXPECT_TRUE(DownloadUpdate(system, nullptr).ok()) << "the whole image, declared " << declared;
    }
}

TEST_F(UpdateTest, SignedReleasesNeedAMatchingSignature) {
    std::vector<std::string> checked;
    // The fake fails when the file is missing, so a pass shows the signature is checked against
    // the written file before any removal.
    system.verifySignature = [&](const fs::path& file, const std::string& signature) -> Status {
        checked.push_back(signature);
        if (!fs::exists(file)) return Error{"no file"};
        return signature == "good" ? Status() : Status(Error{"bad signature"});
    };
    server.routes["/releases/last"] = {200, elfFile(1000)};
    server.routes["/releases/last.sig"] = {200, "good"};
    EXPECT_TRUE(DownloadUpdate(system, nullptr).ok());
    server.routes["/releases/last.sig"] = {200, "forged"};
    EXPECT_EQ(DownloadUpdate(system, nullptr).error().text, "bad signature");
    EXPECT_FALSE(fs::exists(with(".new")));
    server.routes.erase("/releases/last.sig");
    // With no .sig route the error names the 404, and checked shows the verifier was not called.
    EXPECT_EQ(DownloadUpdate(system, nullptr).error().text, "signature failed: HTTP 404");
    EXPECT_FALSE(fs::exists(with(".new")));
    EXPECT_EQ(checked, (std::vector<std::string>{"good", "forged"}));

    // The platform's own checks come on top.
    system.verifyBuild = [](const fs::path&) -> Status { return Error{"signed by another publisher"}; };
    server.routes["/releases/last.sig"] = {200, "good"};
    EXPECT_EQ(DownloadUpdate(system, nullptr).error().text, "signed by another publisher");
    EXPECT_FALSE(fs::exists(with(".new")));
}

TEST_F(UpdateTest, SwapKeepsARunnableExecutableUnderItsName) {
    const std::string oldBuild = readFile(exe), newBuild = elfFile(2000);
    // No fault, then a refusal at each of the two renames.
    for (int fault : {0, 1, 2}) {
        writeFile(exe, oldBuild);
        writeFile(with(".new"), newBuild);
        // A stale .old is present, and the first rename must replace it.
        writeFile(with(".old"), "stale");
        renames.clear();
        failRename = fault;
        auto swapped = ReplaceRunningExe(system, with(".new"));
        EXPECT_EQ(swapped.ok(), fault == 0) << fault;
        if (fault == 0) {
            EXPECT_EQ(*swapped, exe);
            EXPECT_TRUE(readFile(exe) == newBuild);
            EXPECT_TRUE(readFile(with(".old")) == oldBuild);
        } else {
            EXPECT_EQ(swapped.error().text, "rename refused");
            EXPECT_TRUE(readFile(exe) == oldBuild) << fault;
        }
    }
    // renames is cleared in each run, so this is the fault-2 run: aside, the refused move-in, and
    // the restore.
    EXPECT_THAT(renames, ::testing::ElementsAre("mivra -> mivra.old", "mivra.new -> mivra", "mivra.old -> mivra"));
}

TEST_F(UpdateTest, RestartHelperCommandLine) {
    ASSERT_TRUE(StartRestartHelper(system, exe).ok());
    // The helper is the old build, now mivra.old, started detached with the current PID and the
    // path to start once that process has gone.
    EXPECT_THAT(log, ::testing::ElementsAre("detached mivra.old --restart-after 4321 " + exe.string()));
}

TEST_F(UpdateTest, RestartHelperArguments) {
    struct Case {
        std::vector<std::string> args;
        bool handled;
        std::string error;  // empty: success
    };
    // Calls without the flag are not handled. Otherwise exactly two values must follow, and the
    // PID must be a decimal from 1 to 4294967295; a bad value is quoted in the error, with quotes
    // and line breaks escaped.
    const std::vector<Case> cases = {
        {{}, false, ""},
        {{"--other"}, false, ""},
        {{"--restart-after", "1234"}, true, "--restart-after requires a process ID and executable"},
        {{"--restart-after"}, true, "--restart-after requires a process ID and executable"},
        {{"--restart-after", "1", "/x", "y"}, true, "--restart-after requires a process ID and executable"},
        {{"--restart-after", "0", "/x"}, true, "invalid --restart-after process ID \"0\""},
        {{"--restart-after", "12a", "/x"}, true, "invalid --restart-after process ID \"12a\""},
        {{"--restart-after", "-1", "/x"}, true, "invalid --restart-after process ID \"-1\""},
        {{"--restart-after", "4294967296", "/x"}, true, "invalid --restart-after process ID \"4294967296\""},
        {{"--restart-after", "a\"b\n", "/x"}, true, "invalid --restart-after process ID \"a\\\"b\\n\""},
    };
    for (const Case& c : cases) {
        auto [handled, status] = RunRestartHelper(system, c.args);
        EXPECT_EQ(handled, c.handled) << ::testing::PrintToString(c.args);
        EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << ::testing::PrintToString(c.args);
    }
    EXPECT_TRUE(log.empty()) << "nothing waited for or started";

    // The largest 32-bit PID is accepted; the helper waits for it, sleeps 250 ms, then starts the
    // program.
    auto [handled, status] = RunRestartHelper(system, {"--restart-after", "4294967295", "/opt/mivra/mivra"});
    EXPECT_TRUE(handled && status.ok());
    EXPECT_THAT(log, ::testing::ElementsAre("wait 4294967295", "sleep 250", "program /opt/mivra/mivra"));
}

TEST_F(UpdateTest, HelperModeEndsTheProcessBeforeTheSingleInstanceCheck) {
    testing::FakeBackend backend;
    AppServices services;
    services.update = shared();
    // Helper mode is handled before the backend is touched: a bad PID ends with 1, and a good one
    // waits and restarts, with no backend event at all.
    EXPECT_EQ(RunMain(backend, {"--restart-after", "12a", "/x"}, services), 1);
    EXPECT_EQ(RunMain(backend, {"--restart-after", "77", "/opt/mivra/mivra"}, services), 0);
    EXPECT_TRUE(backend.log.events.empty()) << backend.log.events.front();
    EXPECT_THAT(log, ::testing::ElementsAre("wait 77", "sleep 250", "program /opt/mivra/mivra"));
}

TEST_F(UpdateTest, TheApplicationRunsOneAttemptAndQuitsOnTheUiThread) {
    server.routes["/releases/last"] = {200, elfFile(1000)};
    writeFile(with(".old"), "left from the last update");
    testing::FakeBackend backend;
    backend.folders.config = dir.path() / "config";
    backend.folders.home = dir.path() / "home";
    backend.folders.temp = dir.path() / "tmp";
    std::vector<std::function<void()>> tasks;
    AppServices services;
    services.update = shared();
    // Tasks are collected, not run, so the test decides when the attempt runs.
    services.runTask = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
    auto app = App::NewApp(backend, backend.folders, "", "", std::move(services));
    ASSERT_TRUE(app.ok()) << app.error().text;
    EXPECT_FALSE(fs::exists(with(".old"))) << "leftovers are removed at start";

    std::string first, second, third;
    bool quitInTask = true;
    backend.loopScript = [&] {
        // The first call, forced, starts; the second, while the first is still queued, answers
        // busy.
        first = (*app)->startUpdateCheck(true, nullptr);
        second = (*app)->startUpdateCheck(false, nullptr);
        ASSERT_EQ(tasks.size(), 1u);
        tasks[0]();  // the attempt's background task
        // loop.quit would already be logged if Quit ran on the task's thread.
        quitInTask = std::count(backend.log.events.begin(), backend.log.events.end(), "loop.quit") > 0;
        // Quit is only posted: a new attempt may start, and Quit drops it
        // before it begins.
        third = (*app)->startUpdateCheck(false, nullptr);
    };
    ASSERT_TRUE((*app)->Run().ok());
    EXPECT_EQ(first, "started");
    EXPECT_EQ(second, "busy");
    EXPECT_FALSE(quitInTask) << "Quit is handed to the UI thread, not run on the task";
    // The posted Quit ends the loop once, after the script returns.
    EXPECT_EQ(std::count(backend.log.events.begin(), backend.log.events.end(), "loop.quit"), 1);
    EXPECT_THAT(log, ::testing::ElementsAre("detached mivra.old --restart-after 4321 " + exe.string()));
    EXPECT_EQ(third, "started") << "free again once the attempt ended";
    // The third attempt was queued but never run.
    EXPECT_EQ(tasks.size(), 2u);
}

// Quit while an attempt's download waits for a silent server: Quit stops the
// attempt and returns only once its task has ended, so no task is left
// running on a destroyed App (AddressSanitizer tells a use after free), and
// nothing is swapped for a program that has quit.
TEST_F(UpdateTest, QuitDuringADownloadEndsTheAttemptBeforeReturning) {
    // 10000 bytes in 1000-byte chunks, with the server silent before the second chunk, so Quit
    // arrives mid-download.
    Route route{200, elfFile(10'000), true, 1000};
    route.holdAt = 1000;
    server.routes["/releases/last"] = route;
    const std::string build = readFile(exe);

    testing::FakeBackend backend;
    backend.folders.config = dir.path() / "config";
    backend.folders.home = dir.path() / "home";
    backend.folders.temp = dir.path() / "tmp";
    std::thread attempt;
    AppServices services;
    services.update = shared();
    // A real thread, joined by the test only after the App is gone.
    services.runTask = [&](std::function<void()> fn) { attempt = std::thread(std::move(fn)); };
    auto app = App::NewApp(backend, backend.folders, "", "", std::move(services));
    ASSERT_TRUE(app.ok()) << app.error().text;
    backend.loopScript = [&] {
        ASSERT_EQ((*app)->startUpdateCheck(true, nullptr), "started");
        // Returns once the transfer is held.
        server.waitHeld();
        (*app)->Quit();
        EXPECT_EQ(server.holding(), 0) << "Quit returned while the attempt was still downloading";
        EXPECT_FALSE(fs::exists(with(".new"))) << "the download is given up";
    };
    ASSERT_TRUE((*app)->Run().ok());
    (*app).reset();
    ASSERT_TRUE(attempt.joinable());
    attempt.join();
    EXPECT_TRUE(readFile(exe) == build) << "the running build stays";
    EXPECT_TRUE(renames.empty());
    EXPECT_TRUE(log.empty()) << "no restart helper";
}

TEST_F(UpdateTest, CleanupRemovesLeftovers) {
    writeFile(with(".old"), "previous build");
    writeFile(with(".new"), "half a download");
    CleanupStaleUpdateFiles(system);
    EXPECT_FALSE(fs::exists(with(".old")));
    EXPECT_FALSE(fs::exists(with(".new")));
    EXPECT_TRUE(fs::exists(exe));
    CleanupStaleUpdateFiles(system);          // nothing to remove
    CleanupStaleUpdateFiles(UpdateSystem{});  // no executable known
}

// ---- The flow --------------------------------------------------------------

class UpdateFlowTest : public UpdateTest {
protected:
    UpdateFlowTest() {
        // Each script must call window.mivraUpdateEvent behind a check that it exists. The
        // argument between the prefix and the final ')' is parsed as JSON, and its arrival time is
        // recorded.
        flow.target = [this](const std::string& script) {
            const std::string prefix = "window.mivraUpdateEvent && window.mivraUpdateEvent(";
            ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
            ASSERT_EQ(script.back(), ')');
            std::lock_guard lock(mu);
            events.push_back(nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
            times.push_back(std::chrono::steady_clock::now());
        };
        // Returns the key in angle brackets, so tests can tell which message key was used.
        flow.text = [](std::string_view key) { return "<" + std::string(key) + ">"; };
        flow.quit = [this] { ++quits; };
        flow.system = shared();
        // A release time beyond any file's time makes every unforced check find an update.
        server.routes["/releases/check"] = {200, "4000000000"};
        server.routes["/releases/last"] = {200, elfFile(10'000), true, 1000};
    }
    // Each event becomes its phase, followed by its status when present, as in "done error".
    std::vector<std::string> phases() {
        std::vector<std::string> p;
        for (const auto& e : events)
            p.push_back(e["phase"].get<std::string>() +
                        (e.contains("status") ? " " + e["status"].get<std::string>() : ""));
        return p;
    }

    UpdateFlow flow;
    std::mutex mu;
    std::vector<nlohmann::json> events;
    std::vector<std::chrono::steady_clock::time_point> times;
    int quits = 0;
};

TEST_F(UpdateFlowTest, SuccessfulAttemptEndsInTheRestart) {
    runUpdate(flow, false);
    const auto p = phases();
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p.front(), "start");
    EXPECT_EQ(events.front()["message"], "<about.downloading>");
    EXPECT_EQ(p.back(), "restart");
    EXPECT_EQ(events.back(), (nlohmann::json{{"phase", "restart"}, {"pct", 100}, {"message", "<about.restarting>"}}));
    // The event before the restart is the last progress: 100 %, 10000 of 10000 bytes, with a speed
    // string.
    const auto& last = events[events.size() - 2];
    EXPECT_EQ(last["phase"], "progress");
    EXPECT_EQ(last["pct"], 100);
    EXPECT_EQ(last["done"], 10'000);
    EXPECT_EQ(last["total"], 10'000);
    EXPECT_TRUE(last["speed"].is_string());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(readFile(exe) == elfFile(10'000));
    EXPECT_THAT(log, ::testing::ElementsAre("detached mivra.old --restart-after 4321 " + exe.string()));
    // Exactly the check and the download, and no other request.
    EXPECT_THAT(server.paths(), ::testing::ElementsAre("/releases/check", "/releases/last"));
}

TEST_F(UpdateFlowTest, EveryFailureEndsWithOneDoneEvent) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> phases;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"older release",
         [&] {
             server.routes["/releases/check"] = {200, "1"};
         },
         {"done uptodate"},
         "<about.uptodate>"},
        {"check fails",
         [&] {
             server.routes["/releases/check"] = {500, ""};
         },
         {"done error"},
         "<about.checkFail>"},
        {"bad filemtime",
         [&] {
             server.routes["/releases/check"] = {200, "soon"};
         },
         {"done error"},
         "<about.checkFail>"},
        {"download fails",
         [&] {
             server.routes["/releases/last"] = {404, ""};
         },
         {"start", "done error"},
         "<about.dlFail>"},
        {"swap fails", [&] { failRename = 1; }, {"start", "progress", "done error"}, "<about.dlFail>"},
        {"helper fails", [&] { startFails = true; }, {"start", "progress", "restart", "done error"}, "<about.dlFail>"},
    };
    const std::string build = readFile(exe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.routes["/releases/check"] = {200, "4000000000"};
        server.routes["/releases/last"] = {200, elfFile(100), true, 1000};
        failRename = 0;
        startFails = false;
        renames.clear();
        events.clear();
        writeFile(exe, build);
        c.arrange();
        runUpdate(flow, false);
        auto p = phases();
        // Repeated phases, such as many progress events, collapse to one, so only the sequence is
        // compared.
        p.erase(std::unique(p.begin(), p.end()), p.end());
        EXPECT_EQ(p, c.phases);
        EXPECT_EQ(events.back()["message"], c.message);
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(fs::exists(with(".new")));
    }
}

TEST_F(UpdateFlowTest, ForceSkipsTheCheck) {
    server.routes["/releases/check"] = {200, "1"};
    runUpdate(flow, true);
    EXPECT_THAT(server.paths(), ::testing::ElementsAre("/releases/last"));
    EXPECT_EQ(phases().back(), "restart");
}

TEST_F(UpdateFlowTest, ProgressIsThrottledButTheEndAlwaysShows) {
    // 1 MB in 4 KB reads, 10 ms apart on the flow's clock.
    server.routes["/releases/last"] = {200, elfFile(1 << 20), true, 4096};
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::chrono::steady_clock::time_point> pushed;
    // Each call to now advances the clock by 10 ms, so the time the flow sees depends only on how
    // often it asks.
    flow.now = [&] { return clock += 10ms; };
    auto target = flow.target;
    flow.target = [&](const std::string& script) {
        pushed.push_back(clock);
        target(script);
    };
    runUpdate(flow, true);
    std::vector<size_t> progress;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]["phase"] == "progress") progress.push_back(i);
    }
    // 256 reads over 2.56 s: the first, one per 80 ms, and the end (the last
    // read and the one that found the end of the body).
    EXPECT_EQ(progress.size(), 1u + 255u / 8u + 2u);
    // 256 reads at one per 80 ms give 1 + 31 + 2 = 34 progress events.
    for (size_t k = 1; k < progress.size(); ++k) {
        const auto& e = events[progress[k]];
        if (e["done"] == e["total"]) continue;  // the end is pushed at once
        EXPECT_GE(pushed[progress[k]] - pushed[progress[k - 1]], 80ms) << k;
    }
    const auto& last = events[progress.back()];
    EXPECT_EQ(last["pct"], 100);
    EXPECT_EQ(last["done"], 1 << 20);
    // 1048576 bytes over 2.57 s is about 408000 B/s, which is 398 KB/s in units of 1024.
    EXPECT_EQ(last["speed"], "398 KB/s");  // 1 MB over 257 reads of 10 ms
}

TEST_F(UpdateFlowTest, UndeclaredSizeReportsEveryReadWithoutPercent) {
    // No declared length: ten reads of 1000 bytes.
    server.routes["/releases/last"] = {200, elfFile(10'000), false, 1000};
    runUpdate(flow, true);
    int progress = 0;
    for (const auto& e : events) {
        if (e["phase"] != "progress") continue;
        ++progress;
        // Without a total, the percentage stays 0 and total is -1.
        EXPECT_EQ(e["pct"], 0);
        EXPECT_EQ(e["total"], -1);
    }
    EXPECT_EQ(progress, 11) << "ten reads and the end";
}

TEST_F(UpdateFlowTest, OneAttemptAtATime) {
    // The busy flag is shared with each attempt: the start sets it, and the attempt clears it when
    // it ends.
    auto shared = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& busy = *shared;
    std::vector<std::function<void()>> tasks;
    TaskRunner runTask([&](std::function<void()> fn) { tasks.push_back(std::move(fn)); });
    EXPECT_EQ(startUpdateCheck(shared, false, flow, runTask), "started");
    EXPECT_TRUE(busy);
    // The busy answer queues nothing.
    EXPECT_EQ(startUpdateCheck(shared, true, flow, runTask), "busy");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(events.empty()) << "the busy answer pushes nothing";
    server.routes["/releases/check"] = {200, "1"};
    tasks[0]();
    EXPECT_FALSE(busy) << "cleared when the attempt ends";
    EXPECT_EQ(phases(), std::vector<std::string>{"done uptodate"});
    EXPECT_EQ(startUpdateCheck(shared, false, flow, runTask), "started");
    tasks[1]();
    EXPECT_FALSE(busy);

    // Once the runner is closed (the program quits) nothing starts.
    runTask.Close();
    // The closed runner refuses the task, so the answer is busy and the flag is set back to false.
    EXPECT_EQ(startUpdateCheck(shared, false, flow, runTask), "busy");
    EXPECT_FALSE(busy);
    EXPECT_EQ(tasks.size(), 2u);
}

// The feature on its own: one attempt at a time on the runner it is given,
// its quit handed to the application through the hook, and nothing reaching
// the application once stopped.
TEST_F(UpdateFlowTest, TheUpdaterRunsOneAttemptAtATimeAndNothingAfterStop) {
    writeFile(with(".old"), "left from the last update");
    std::vector<std::function<void()>> tasks;
    TaskRunner runner([&](std::function<void()> fn) { tasks.push_back(std::move(fn)); });
    std::vector<std::string> asked;
    Updater::Hooks hooks;
    hooks.text = [&](std::string_view key) {
        asked.emplace_back(key);
        return std::string(key);
    };
    hooks.quit = [&] { ++quits; };
    // Building the Updater removes the leftover .old.
    Updater updater(shared(), runner, hooks);
    EXPECT_FALSE(fs::exists(with(".old"))) << "leftovers are removed when the feature is built";

    EXPECT_EQ(updater.Start(true, nullptr), "started");
    EXPECT_EQ(updater.Start(true, nullptr), "busy");
    ASSERT_EQ(tasks.size(), 1u);
    tasks[0]();
    EXPECT_EQ(quits, 1) << "the restart asks the application to quit";
    EXPECT_THAT(log, ::testing::ElementsAre("detached mivra.old --restart-after 4321 " + exe.string()));

    // After Stop, Start still queues a task, but that task asks the hooks nothing and swaps
    // nothing.
    updater.Stop();
    asked.clear();
    EXPECT_EQ(updater.Start(true, nullptr), "started");
    ASSERT_EQ(tasks.size(), 2u);
    tasks[1]();
    EXPECT_TRUE(asked.empty()) << "a stopped feature asks the application nothing";
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(log.size(), 1u) << "and swaps nothing";
}

// Quit during the download: the attempt gives it up, leaves no download and
// reaches the application no more (no event, no quit, no swap).
TEST_F(UpdateFlowTest, StoppedDuringTheDownloadTheAttemptEnds) {
    // The stop object is shared by the flow and whoever quits.
    flow.stop = std::make_shared<UpdateStop>();
    size_t eventsAtStop = 0;
    server.routes["/releases/last"].beforeChunk = [&](size_t at) {
        if (at != 3000) return;
        eventsAtStop = events.size();
        // stop() runs on another thread and is joined before the chunk at 3000 is handed over.
        std::thread([&] { flow.stop->stop(); }).join();  // Quit, on the UI thread
    };
    const std::string build = readFile(exe);
    runUpdate(flow, false);
    EXPECT_GT(eventsAtStop, 0u);
    EXPECT_EQ(events.size(), eventsAtStop) << "nothing pushed once stopped";
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(renames.empty());
    EXPECT_TRUE(log.empty()) << "no restart helper";
    EXPECT_FALSE(fs::exists(with(".new")));
    EXPECT_TRUE(readFile(exe) == build);

    // A stopped attempt asks the server nothing more.
    const size_t asked = server.requests().size();
    // A second run with the same stopped object sends no request and pushes no event.
    runUpdate(flow, false);
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_EQ(events.size(), eventsAtStop);
}

// Quit while the files are being swapped waits for the swap: whenever Quit
// returns, the executable's name holds a program.
TEST_F(UpdateFlowTest, StopWaitsForTheSwap) {
    flow.stop = std::make_shared<UpdateStop>();
    const std::string newBuild = elfFile(10'000);  // the running one is 5000 bytes
    server.routes["/releases/last"] = {200, newBuild, true, 1000};
    std::thread quitter;
    std::atomic<bool> runnableAtQuit{false};
    // Runs after the first rename, when mivra has become mivra.old and the new build is not yet in
    // place.
    afterRename = [&](int n) {
        if (n != 1) return;
        // Nothing under the executable's name now: Quit comes in.
        quitter = std::thread([&] {
            flow.stop->stop();
            // Read as soon as stop() returns.
            runnableAtQuit = fs::exists(exe) && readFile(exe) == newBuild;
        });
        while (!flow.stop->stopped()) std::this_thread::yield();
    };
    runUpdate(flow, true);
    ASSERT_TRUE(quitter.joinable());
    quitter.join();
    EXPECT_TRUE(runnableAtQuit) << "Quit returned between the two renames";
    EXPECT_THAT(renames, ::testing::ElementsAre("mivra -> mivra.old", "mivra.new -> mivra"));
    EXPECT_THAT(log, ::testing::ElementsAre("detached mivra.old --restart-after 4321 " + exe.string()))
        << "the helper starts the build in place once the program has gone";
    // Stopped before the restart, the flow does not ask to quit, though the helper is started.
    EXPECT_EQ(quits, 0) << "the program is quitting already";
}

TEST(UpdateBaseUrl, TheEnvironmentMayOnlyNameAnHttpsServer) {
    auto setVariable = [](const char* value) {
#ifdef _WIN32
        _putenv_s("MIVRA_UPDATE_URL", value ? value : "");
#else
        // Sets or removes the variable; its earlier value is restored after the cases.
        value ? setenv("MIVRA_UPDATE_URL", value, 1) : unsetenv("MIVRA_UPDATE_URL");
#endif
    };
    const char* before = std::getenv("MIVRA_UPDATE_URL");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // The built-in address ends in a slash, which the result drops.
    const std::string built = "https://updates.example.test/base/";
    struct Case {
        const char* env;
        std::string url;
        bool warned;
    };
    const std::vector<Case> cases = {
        {nullptr, "https://updates.example.test/base", false},
        {"", "https://updates.example.test/base", false},
        {"https://mirror.example.test/", "https://mirror.example.test", false},
        {"HTTPS://mirror.example.test", "HTTPS://mirror.example.test", false},
        {"http://mirror.example.test", "https://updates.example.test/base", true},
        {"file:///tmp/releases", "https://updates.example.test/base", true},
        {"mirror.example.test", "https://updates.example.test/base", true},
        {"https:/mirror.example.test", "https://updates.example.test/base", true},
    };
    for (const Case& c : cases) {
        setVariable(c.env);
        std::vector<std::string> warnings;
        EXPECT_EQ(UpdateBaseUrl(built, [&](const std::string& m) { warnings.push_back(m); }), c.url)
            << (c.env ? c.env : "unset");
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << (c.env ? c.env : "unset");
        if (c.warned) {
            EXPECT_THAT(warnings[0], ::testing::HasSubstr("MIVRA_UPDATE_URL")) << c.env;
        }
    }
    setVariable(saved ? saved->c_str() : nullptr);
}

TEST_F(UpdateFlowTest, NoTargetNoEvents) {
    flow.target = nullptr;
    runUpdate(flow, false);
    // No event is pushed, yet the attempt still downloads, swaps and asks to quit.
    EXPECT_EQ(quits, 1) << "the attempt goes on without a window";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
