// Which FFmpeg runs, its version probe and the download, over a fake system:
// folders in a temporary directory, a scripted search path, scripted probe
// processes and a scripted HTTP exchange.
#include "core/ffmpeg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/utf8_path.h"
#include "core/zip_writer.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A probe run: its output reaches the sink from a reader thread, in two
// pieces, as a real child's pipe would deliver it.
class FakeProcess : public platform::Process {
public:
    // Starts a reader thread at once that hands the output to the sink in two halves, or as one
    // piece for a single byte. With no sink or no output it delivers nothing.
    FakeProcess(std::string output, int code, std::function<void(std::string_view)> sink) : code_(code) {
        reader_ = std::thread([output = std::move(output), sink = std::move(sink)] {
            if (!sink || output.empty()) return;
            const size_t half = output.size() / 2;
            if (half > 0) sink(std::string_view(output).substr(0, half));
            sink(std::string_view(output).substr(half));
        });
    }
    // Joins the reader, since destroying a joinable std::thread ends the program.
    ~FakeProcess() override { Wait(); }
    // The probe takes no input: writes are refused, and closing or killing does nothing.
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {}
    // Joining first means every output piece has reached the sink before the exit code is
    // returned. Later calls just return the code.
    int Wait() override {
        if (reader_.joinable()) reader_.join();
        return code_;
    }

private:
    int code_;
    std::thread reader_;
};

// What the fake HTTP exchange answers.
struct Served {
    std::string transportError;  // non-empty: the request fails with it
    int status = 200;
    // When false, onResponse gets −1 instead of the summed chunk sizes.
    bool declareLength = true;
    // The body, handed to onBody one string at a time and in order.
    std::vector<std::string> chunks;
};

// Scripted probe outcome. startFails makes startProcess fail with "file not found" before any
// process exists.
struct Probe {
    std::string output;
    int code = 0;
    bool startFails = false;
};

// Builds an FFmpegProvider over a fake FFmpegSystem whose callbacks record in the fixture's fields
// what the provider asked for. A test therefore scripts the answers first and reads the records
// afterwards.
class FFmpegTest : public ::testing::Test {
protected:
    // Only app and temp are created. The data folder that holds the download does not exist
    // beforehand, and downloads still succeed.
    void SetUp() override {
        fs::create_directories(exeDir());
        fs::create_directories(tempDir());
        install();
    }

    fs::path exeDir() const { return dir_.path() / "app"; }
    fs::path tempDir() const { return dir_.path() / "temp"; }
    fs::path downloadPath() const { return dir_.path() / "data" / "Mivra" / "ffmpeg.exe"; }
    // The provider reports paths as UTF-8 strings, so expectations convert through the same
    // function.
    std::string utf8(const fs::path& p) const { return pathToUtf8(p); }

    // A new provider, which has discovered nothing yet, over the system with
    // the test's folders; `change` adjusts the system first.
    void install(const std::function<void(FFmpegSystem&)>& change = nullptr) {
        FFmpegSystem sys;
        sys.exeDir = exeDir();
        sys.downloadPath = downloadPath();
        sys.executableName = "ffmpeg.exe";
        sys.archiveSuffix = "bin/ffmpeg.exe";
        sys.tempDir = tempDir();
        sys.downloadUrl = "https://ffmpeg.test/ffmpeg/builds/ffmpeg-release-essentials.zip";
        // Counts before sleeping, so overlapping searches would each be counted. The delay widens
        // the window for concurrent callers, and an empty searchHit_ means nothing was found.
        sys.findOnSearchPath = [this](const std::string& name) {
            ++searches_;
            std::this_thread::sleep_for(std::chrono::milliseconds(searchDelayMs_));
            std::lock_guard lock(mu_);
            searchedNames_.push_back(name);
            return searchHit_;
        };
        // Records each command under mu_, then either fails or returns a FakeProcess whose reader
        // feeds the provider's stdout handler.
        sys.startProcess = [this](const platform::Command& cmd,
                                  platform::ProcessStreams streams) -> Result<std::unique_ptr<platform::Process>> {
            std::lock_guard lock(mu_);
            started_.push_back(cmd);
            if (probe_.startFails) return Error{"file not found"};
            return std::unique_ptr<platform::Process>(
                std::make_unique<FakeProcess>(probe_.output, probe_.code, std::move(streams.onStdout)));
        };
        // Records the URL and the time limit. It then either fails with the transport error before
        // any response, or reports status and length and feeds the chunks, ending with "aborted"
        // as soon as a handler returns false.
        sys.httpGet = [this](const std::string& url, std::chrono::milliseconds limit,
                             const platform::HttpGetHandlers& h) -> Status {
            requestedUrl_ = url;
            requestedLimit_ = limit;
            if (!served_.transportError.empty()) return Error{served_.transportError};
            int64_t total = 0;
            for (const std::string& c : served_.chunks) total += static_cast<int64_t>(c.size());
            if (!h.onResponse(served_.status, served_.declareLength ? total : -1)) return Error{"aborted"};
            for (const std::string& c : served_.chunks) {
                if (!h.onBody(c)) return Error{"aborted"};
            }
            return {};
        };
        // Applied after the defaults, so a test can replace any field, including a callback it
        // wraps.
        if (change) change(sys);
        // Each call replaces the provider, dropping whatever the earlier one had discovered.
        ffmpeg_ = std::make_unique<FFmpegProvider>(std::move(sys));
    }

    // Discovery only needs a file to exist there; the content matters only where a test reads it
    // back.
    void place(const fs::path& p, const std::string& content = "MZ") { writeFile(p, content); }

    // An archive with the given entries, served in pieces of `piece` bytes.
    void serveZip(const std::vector<std::pair<std::string, std::string>>& entries, size_t piece = 100) {
        // Built in the test folder's root, outside tempDir, so it never trips the empty-tempDir
        // check in download.
        const fs::path path = dir_.path() / "served.zip";
        {
            auto zip = ZipWriter::Create(path);
            ASSERT_TRUE(zip.ok());
            for (const auto& [name, data] : entries) {
                std::istringstream in(data);
                ASSERT_TRUE(zip->Add(name, in).ok());
            }
            ASSERT_TRUE(zip->Finish().ok());
        }
        serveBytes(readFile(path), piece);
        fs::remove(path);
    }

    // Splits the bytes into pieces of the given size, the last one shorter. piece must be non-zero
    // or the loop never advances, and empty bytes give no chunks.
    void serveBytes(const std::string& bytes, size_t piece) {
        served_.chunks.clear();
        for (size_t i = 0; i < bytes.size(); i += piece) served_.chunks.push_back(bytes.substr(i, piece));
    }

    // Downloads, recording every progress report; checks that the archive
    // did not outlive the call.
    Result<std::string> download() {
        progress_.clear();
        auto r = ffmpeg_->Download([this](int64_t done, int64_t total) { progress_.emplace_back(done, total); });
        // Checked after every call, failed ones included.
        EXPECT_TRUE(fs::is_empty(tempDir())) << "a temporary file was left behind";
        return r;
    }

    TempDir dir_;
    std::unique_ptr<FFmpegProvider> ffmpeg_;
    // Guards searchedNames_ and started_, which concurrent callers may touch.
    std::mutex mu_;
    // Atomic because the concurrency test searches from several threads.
    std::atomic<int> searches_{0};
    int searchDelayMs_ = 0;
    std::string searchHit_;
    std::vector<std::string> searchedNames_;
    Probe probe_;
    std::vector<platform::Command> started_;
    Served served_;
    std::string requestedUrl_;
    std::chrono::milliseconds requestedLimit_{0};
    // Each progress report as (done, total).
    std::vector<std::pair<int64_t, int64_t>> progress_;
};

// ---- Discovery ---------------------------------------------------------------

TEST_F(FFmpegTest, DiscoveryTakesTheFirstHitInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // below the test folder
        std::vector<std::string> folders;
        std::string searchHit;
        std::string expected;  // below the test folder, or the search hit
    };
    // The search returns this as it is, so it is expected unchanged rather than below the test
    // folder.
    const std::string searched = "/usr/bin/ffmpeg";
    // The cases show the order: beside the executable, then its bin folder, then the download
    // path, then the search path. A folder bearing the program's name is never taken.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, {}, "", ""},
        {"beside the executable before bin",
         {"app/ffmpeg.exe", "app/bin/ffmpeg.exe", "data/Mivra/ffmpeg.exe"},
         {},
         searched,
         "app/ffmpeg.exe"},
        {"bin before the download",
         {"app/bin/ffmpeg.exe", "data/Mivra/ffmpeg.exe"},
         {},
         searched,
         "app/bin/ffmpeg.exe"},
        {"the download before the search path", {"data/Mivra/ffmpeg.exe"}, {}, searched, "data/Mivra/ffmpeg.exe"},
        {"the search path last", {}, {}, searched, searched},
        {"folders named like the program do not count", {}, {"app/ffmpeg.exe", "app/bin/ffmpeg.exe"}, "", ""},
        {"a folder beside the executable is passed over",
         {"app/bin/ffmpeg.exe"},
         {"app/ffmpeg.exe"},
         "",
         "app/bin/ffmpeg.exe"},
    };
    for (const Case& c : cases) {
        // A new provider per case, because discovery is remembered for a provider's life. The
        // removals clear files placed by earlier cases.
        install();
        fs::remove_all(exeDir());
        fs::remove_all(dir_.path() / "data");
        for (const auto& f : c.files) place(dir_.path() / f);
        for (const auto& f : c.folders) fs::create_directories(dir_.path() / f);
        searchHit_ = c.searchHit;

        std::string expected = c.expected;
        // Relative expectations become absolute paths with native separators, as Resolve reports
        // them.
        if (!expected.empty() && expected != searched)
            expected = utf8((dir_.path() / utf8ToPath(expected)).make_preferred());
        // With nothing found, Resolve falls back to the bare name ffmpeg and Has is false.
        EXPECT_EQ(ffmpeg_->Resolve(""), expected.empty() ? "ffmpeg" : expected) << c.what;
        EXPECT_EQ(ffmpeg_->Has(""), !expected.empty()) << c.what;
    }
    // The search asks for ffmpeg without the .exe that executableName carries.
    EXPECT_EQ(searchedNames_.front(), "ffmpeg");
}

TEST_F(FFmpegTest, UnknownExecutableFolderSkipsToTheDownload) {
    // An empty exeDir skips both places beside the executable, so the file put there is ignored
    // and the download is found.
    install([](FFmpegSystem& s) { s.exeDir.clear(); });
    place(exeDir() / "ffmpeg.exe");
    place(downloadPath());
    EXPECT_EQ(ffmpeg_->Resolve(""), utf8(downloadPath()));
}

TEST_F(FFmpegTest, ConfiguredPathIsUsedOnlyWhenItCounts) {
    searchHit_ = "/opt/ffmpeg/bin/ffmpeg";
    const fs::path configured = dir_.path() / "tools" / "my ffmpeg.exe";
    place(configured);
    fs::create_directories(dir_.path() / "a folder");
    struct Case {
        std::string configured;
        std::string expected;
    };
    // A configured value counts only when it names an existing file. The default name, an empty
    // string, a folder or a missing path all fall back to discovery, which finds the search hit
    // here.
    const std::vector<Case> cases = {
        {utf8(configured), utf8(configured)},
        {"ffmpeg", searchHit_},
        {"", searchHit_},
        {utf8(dir_.path() / "a folder"), searchHit_},
        {utf8(dir_.path() / "missing.exe"), searchHit_},
        {"FFmpeg", searchHit_},  // not the default spelling, and no such file either
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ffmpeg_->Resolve(c.configured), c.expected) << c.configured;
        EXPECT_TRUE(ffmpeg_->Has(c.configured)) << c.configured;
        EXPECT_EQ(ffmpeg_->Cmd(c.configured, {}).program, c.expected) << c.configured;
    }
    EXPECT_EQ(searches_, 1) << "the search runs once per provider";
}

TEST_F(FFmpegTest, NothingFoundIsRememberedForTheProvidersLife) {
    // The first call runs discovery and finds nothing, so Resolve returns the default name even
    // when given that name.
    EXPECT_FALSE(ffmpeg_->Has(""));
    EXPECT_EQ(ffmpeg_->Resolve("ffmpeg"), "ffmpeg");

    // Placed after the first discovery: not seen by this provider...
    place(exeDir() / "ffmpeg.exe");
    EXPECT_FALSE(ffmpeg_->Has(""));
    EXPECT_FALSE(ffmpeg_->Has("ffmpeg"));
    EXPECT_EQ(ffmpeg_->Resolve(""), "ffmpeg");
    // Without a known executable, Version answers an empty, failed result and starts no probe.
    EXPECT_EQ(ffmpeg_->Version(""), std::make_pair(std::string(), false));
    EXPECT_TRUE(started_.empty()) << "no probe without a known executable";
    // ...unless configured, which counts at once.
    const std::string placed = utf8(exeDir() / "ffmpeg.exe");
    EXPECT_TRUE(ffmpeg_->Has(placed));
    EXPECT_EQ(ffmpeg_->Resolve(placed), placed);
    EXPECT_EQ(searches_, 1);

    // A new one (the next start of the program) finds it.
    install();
    EXPECT_EQ(ffmpeg_->Resolve(""), placed);
}

TEST_F(FFmpegTest, ConcurrentFirstCallersShareOneSearch) {
    searchHit_ = "/usr/bin/ffmpeg";
    // The 50 ms search keeps the first search running while the other seven threads arrive, so
    // they must wait for its answer instead of searching themselves.
    searchDelayMs_ = 50;
    std::vector<std::thread> threads;
    std::vector<std::string> answers(8);
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([this, &answers, i] { answers[i] = ffmpeg_->Resolve(""); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(searches_, 1);
    for (const auto& a : answers) EXPECT_EQ(a, "/usr/bin/ffmpeg");
}

TEST_F(FFmpegTest, CommandCarriesTheArgumentsUnchanged) {
    place(exeDir() / "bin" / "ffmpeg.exe");
    // Spaces, an empty argument and a quote must reach the Command as they are, with no quoting
    // added.
    const std::vector<std::string> args = {"-y", "-i", "in put.mp4", "", "a\"b", "-movflags", "+faststart", "out.mp4"};
    platform::Command cmd = ffmpeg_->Cmd("ffmpeg", args);
    EXPECT_EQ(cmd.program, utf8(exeDir() / "bin" / "ffmpeg.exe"));
    EXPECT_EQ(cmd.args, args);
}

// ---- Version probe -------------------------------------------------------------

TEST_F(FFmpegTest, VersionComesFromTheProbesFirstLine) {
    struct Case {
        Probe probe;
        std::pair<std::string, bool> expected;
    };
    // Only the first line counts, with \r dropped, and tokens split on spaces and tabs. The token
    // after the first exact lowercase version is the answer, otherwise the whole first line is.
    // The flag is false when the process could not start, or when it exited non-zero with no
    // output.
    const std::vector<Case> cases = {
        {{"ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers\nbuilt with gcc 14\n", 0}, {"7.1", true}},
        {{"ffmpeg version 7.1.1-essentials_build-www.gyan.dev Copyright\r\nconfiguration: ...\r\n", 0},
         {"7.1.1-essentials_build-www.gyan.dev", true}},
        {{"  ffmpeg\tversion   5.1.6-0+deb12u1  \n", 0}, {"5.1.6-0+deb12u1", true}},
        {{"a version b version c\n", 0}, {"b", true}},
        {{"ffmpeg 7.1 by someone\nversion 2\n", 0}, {"ffmpeg 7.1 by someone", true}},
        {{"ffmpeg version\n", 0}, {"ffmpeg version", true}},
        {{"ffmpeg Version 7.1\n", 0}, {"ffmpeg Version 7.1", true}},
        {{"no line end at all", 0}, {"no line end at all", true}},
        {{"\nffmpeg version 7.1\n", 0}, {"", true}},
        {{"", 0}, {"", true}},
        {{"ffmpeg version 6.0\n", 1}, {"6.0", true}},  // failed after printing: still an FFmpeg
        {{"", 1}, {"", false}},
        {{"", 0, true}, {"", false}},
    };
    const std::string configured = utf8(dir_.path() / "ffmpeg.exe");
    place(configured);
    for (const Case& c : cases) {
        probe_ = c.probe;
        started_.clear();
        EXPECT_EQ(ffmpeg_->Version(configured), c.expected) << c.probe.output;
        // Each call starts exactly one probe, with the configured path and -hide_banner -version.
        ASSERT_EQ(started_.size(), 1u);
        EXPECT_EQ(started_[0].program, configured);
        EXPECT_EQ(started_[0].args, (std::vector<std::string>{"-hide_banner", "-version"}));
    }
}

// ---- Download ----------------------------------------------------------------

TEST_F(FFmpegTest, DownloadReportsProgressWithAndWithoutDeclaredLength) {
    const std::string program(1500, 'x');
    for (bool declare : {true, false}) {
        install();
        // Reset so the second round does not inherit the first round's status or chunks.
        served_ = {};
        served_.declareLength = declare;
        serveZip({{"ffmpeg-7.1-essentials_build/bin/ffmpeg.exe", program}}, 64);
        int64_t size = 0;
        for (const auto& c : served_.chunks) size += static_cast<int64_t>(c.size());

        auto path = download();
        ASSERT_TRUE(path.ok()) << path.error().text;
        EXPECT_EQ(*path, utf8(downloadPath()));
        EXPECT_EQ(readFile(downloadPath()), program);
        EXPECT_EQ(requestedUrl_, "https://ffmpeg.test/ffmpeg/builds/ffmpeg-release-essentials.zip");
        // The provider gives the transfer a 600 s limit.
        EXPECT_EQ(requestedLimit_, 600s);

        // One report per piece, and one at the end of the body.
        ASSERT_EQ(progress_.size(), served_.chunks.size() + 1) << declare;
        int64_t done = 0;
        for (size_t i = 0; i < served_.chunks.size(); ++i) {
            done += static_cast<int64_t>(served_.chunks[i].size());
            EXPECT_EQ(progress_[i], std::make_pair(done, declare ? size : int64_t{-1})) << i;
        }
        // The final report repeats the full size, with −1 as the total when no length was
        // declared.
        EXPECT_EQ(progress_.back(), std::make_pair(size, declare ? size : int64_t{-1}));
    }
}

TEST_F(FFmpegTest, DownloadWithoutProgressCallback) {
    serveZip({{"x/bin/ffmpeg.exe", "program"}});
    // A null callback is allowed, and the download still completes.
    auto path = ffmpeg_->Download(nullptr);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readFile(downloadPath()), "program");
}

TEST_F(FFmpegTest, DownloadTakesTheFirstMatchingEntry) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string expected;  // the extracted content, or the error
        bool ok;
    };
    // An entry matches when its name ends with archiveSuffix, compared without regard to case, and
    // the first match in archive order is extracted. A top-level ffmpeg.exe or ffmpeg.exe.sig does
    // not match.
    const std::vector<Case> cases = {
        {"the usual layout",
         {{"ffmpeg-7.1-essentials_build/", ""},
          {"ffmpeg-7.1-essentials_build/bin/ffprobe.exe", "probe"},
          {"ffmpeg-7.1-essentials_build/bin/ffmpeg.exe", "the program"}},
         "the program",
         true},
        {"capitals", {{"FFMPEG-7.1/BIN/FFMPEG.EXE", "upper"}}, "upper", true},
        {"exactly the suffix", {{"bin/ffmpeg.exe", "short"}}, "short", true},
        {"first of two", {{"a/bin/ffmpeg.exe", "first"}, {"b/bin/ffmpeg.exe", "second"}}, "first", true},
        {"only at the top level", {{"ffmpeg.exe", "top"}}, "ffmpeg.exe not found in archive", false},
        {"other programs only",
         {{"x/bin/ffplay.exe", "p"}, {"x/bin/ffmpeg.exe.sig", "s"}},
         "ffmpeg.exe not found in archive",
         false},
        {"empty archive", {}, "ffmpeg.exe not found in archive", false},
    };
    for (const Case& c : cases) {
        install();
        // Removes the earlier case's download, so a failing case can show that nothing was
        // written.
        fs::remove_all(dir_.path() / "data");
        serveZip(c.entries);
        auto path = download();
        if (c.ok) {
            ASSERT_TRUE(path.ok()) << c.what << ": " << path.error().text;
            EXPECT_EQ(readFile(downloadPath()), c.expected) << c.what;
        } else {
            ASSERT_FALSE(path.ok()) << c.what;
            EXPECT_EQ(path.error().text, c.expected) << c.what;
            EXPECT_FALSE(fs::exists(downloadPath())) << c.what;
        }
    }
}

TEST_F(FFmpegTest, LinuxNamesFindOnlyLinuxBuilds) {
    // With these names the suffix bin/ffmpeg does not match bin/ffmpeg.exe, and the error names
    // ffmpeg.
    install([](FFmpegSystem& s) {
        s.executableName = "ffmpeg";
        s.archiveSuffix = "bin/ffmpeg";
    });
    serveZip({{"ffmpeg-7.1-essentials_build/bin/ffmpeg.exe", "windows"}});
    auto path = download();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "ffmpeg not found in archive");

    serveZip({{"ffmpeg-7.1-amd64-static/bin/ffmpeg", "linux"}});
    path = download();
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readFile(downloadPath()), "linux");
}

TEST_F(FFmpegTest, SuccessfulDownloadIsSeenAtOnce) {
    // A successful download updates the remembered discovery at once. Has turns true, and Resolve
    // and the probe use the downloaded file without a second search.
    EXPECT_FALSE(ffmpeg_->Has(""));
    serveZip({{"x/bin/ffmpeg.exe", "program"}});
    auto path = download();
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_TRUE(ffmpeg_->Has(""));
    EXPECT_EQ(ffmpeg_->Resolve(""), utf8(downloadPath()));

    probe_.output = "ffmpeg version 7.1 Copyright\n";
    EXPECT_EQ(ffmpeg_->Version(""), std::make_pair(std::string("7.1"), true));
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, utf8(downloadPath()));
    EXPECT_EQ(searches_, 1);
}

TEST_F(FFmpegTest, FailedDownloadLeavesTheCacheAsItWas) {
    // Discovery finds this before each download, so every case can check that the remembered
    // answer survives the failure.
    searchHit_ = "/usr/bin/ffmpeg";

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not found",
         [&] {
             serveZip({{"x/bin/ffmpeg.exe", "program"}});
             served_.status = 404;
         },
         "download failed: HTTP 404"},
        {"server error",
         [&] {
             serveBytes("<html>busy</html>", 5);
             served_.status = 503;
             served_.declareLength = false;
         },
         "download failed: HTTP 503"},
        {"transport error", [&] { served_.transportError = "Couldn't connect to server"; },
         "Couldn't connect to server"},
        {"not an archive", [&] { serveBytes("<html>a page, not a zip</html>", 7); }, "not a zip archive"},
        {"damaged program",
         [&] {
             serveZip({{"x/bin/ffmpeg.exe", std::string(5000, 'p')}});
             // Damage the compressed data: its checksum no longer matches.
             served_.chunks[0][50] = static_cast<char>(served_.chunks[0][50] ^ 0x55);
         },
         ""},
        {"no temporary folder",
         [&] {
             serveZip({{"x/bin/ffmpeg.exe", "program"}});
             install([&](FFmpegSystem& s) { s.tempDir = dir_.path() / "no such folder"; });
         },
         "cannot create temporary file"},
    };
    for (const Case& c : cases) {
        served_ = {};
        // Fresh provider and counter for each case. arrange runs afterwards and may install yet
        // another provider with its own temporary folder.
        searches_ = 0;
        install();
        c.arrange();
        // Fills the remembered discovery before the download starts.
        ASSERT_EQ(ffmpeg_->Resolve(""), "/usr/bin/ffmpeg") << c.what;
        auto path = download();
        ASSERT_FALSE(path.ok()) << c.what;
        // An empty error in a case accepts any failure text.
        if (!c.error.empty()) {
            EXPECT_EQ(path.error().text, c.error) << c.what;
        }
        // A non-200 status is refused at onResponse, before any body arrives, so no progress is
        // reported.
        if (served_.status != 200) {
            EXPECT_TRUE(progress_.empty()) << c.what;
        }
        EXPECT_FALSE(fs::exists(downloadPath())) << c.what;
        EXPECT_EQ(ffmpeg_->Resolve(""), "/usr/bin/ffmpeg") << c.what;
        // Still one search: the failure did not clear the remembered answer.
        EXPECT_EQ(searches_, 1) << c.what;
    }
}

TEST_F(FFmpegTest, OversizedProgramIsRefused) {
    serveZip({{"x/bin/ffmpeg.exe", "program"}});
    // The central directory claims 600 MiB for the entry.
    std::string bytes;
    for (const std::string& c : served_.chunks) bytes += c;
    size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const uint32_t claimed = 600u << 20;
    // Offset 24 in a ZIP central directory header holds the entry's uncompressed size, written
    // here little-endian byte by byte.
    for (int i = 0; i < 4; ++i) bytes[central + 24 + i] = static_cast<char>(claimed >> (8 * i));
    serveBytes(bytes, 100);
    auto path = download();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "ffmpeg.exe in archive too large");
    EXPECT_FALSE(fs::exists(downloadPath()));
}

TEST_F(FFmpegTest, ArchiveSitsAloneInAFolderOfItsOwn) {
    // Pieces of 10 bytes give several onBody calls, so the look inside tempDir happens while the
    // transfer runs.
    serveZip({{"x/bin/ffmpeg.exe", "program"}}, 10);
    std::vector<fs::path> seen;
    bool folder = false;
    fs::perms perms = fs::perms::none;
    install([&](FFmpegSystem& s) {
        auto get = s.httpGet;
        s.httpGet = [&, get](const std::string& url, std::chrono::milliseconds limit,
                             const platform::HttpGetHandlers& h) -> Status {
            platform::HttpGetHandlers spy = h;
            // Looks only on the first chunk. symlink_status keeps a symbolic link from counting as
            // a folder, and only the permission bits are kept.
            spy.onBody = [&, h](std::string_view chunk) {
                if (seen.empty()) {
                    for (const auto& e : fs::directory_iterator(tempDir())) seen.push_back(e.path());
                    folder = !seen.empty() && fs::is_directory(fs::symlink_status(seen[0]));
                    if (!seen.empty()) perms = fs::status(seen[0]).permissions() & fs::perms::all;
                }
                return h.onBody(chunk);
            };
            return get(url, limit, spy);
        };
    });
    auto path = download();
    ASSERT_TRUE(path.ok()) << path.error().text;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(pathToUtf8(seen[0].filename()).rfind("mivra-ffmpeg-", 0), 0u);
    EXPECT_TRUE(folder);
#ifndef _WIN32
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(perms, fs::perms::owner_all);
#endif
    // Nothing but the program is left beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloadPath().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FFmpegTest, QuitDuringTheDownloadLeavesNothingBehind) {
    serveZip({{"x/bin/ffmpeg.exe", std::string(5000, 'p')}}, 10);
    install([&](FFmpegSystem& s) {
        auto get = s.httpGet;
        s.httpGet = [&, get](const std::string& url, std::chrono::milliseconds limit,
                             const platform::HttpGetHandlers& h) -> Status {
            platform::HttpGetHandlers quitting = h;
            // Lives in this httpGet call. The onBody wrapper captures it by reference, which holds
            // because get calls onBody only before it returns.
            int chunks = 0;
            quitting.onBody = [&, h](std::string_view chunk) {
                // Quit runs while the body is half written.
                if (++chunks == 3) {
                    EXPECT_FALSE(fs::is_empty(tempDir()));
                    // Removes the leftovers while the archive is still being written, as quitting
                    // would.
                    ffmpeg_->RemoveDownloadLeftovers();
#ifndef _WIN32
                    // Windows removes no file that is still open.
                    EXPECT_TRUE(fs::is_empty(tempDir()));
#endif
                }
                return h.onBody(chunk);
            };
            return get(url, limit, quitting);
        };
    });
    auto path = download();
    // The interrupted download fails and leaves no program.
    EXPECT_FALSE(path.ok());
    EXPECT_FALSE(fs::exists(downloadPath()));
    // After quit no download starts any more.
    path = download();
    EXPECT_FALSE(path.ok());
    EXPECT_FALSE(fs::exists(downloadPath()));
}

// Quit while the server sends nothing: the transfer is told to give up
// rather than wait for its time limit, so quitting need not wait for it.
TEST_F(FFmpegTest, QuitEndsATransferWaitingForTheServer) {
    install([&](FFmpegSystem& s) {
        s.httpGet = [&](const std::string&, std::chrono::milliseconds, const platform::HttpGetHandlers& h) -> Status {
            // A provider that passes no cancelled callback gets a timeout error, which fails the
            // expectation below.
            if (!h.cancelled) return Error{"timed out"};
            ffmpeg_->RemoveDownloadLeftovers();  // Quit, while the server is silent
            // cancelled must already report true once RemoveDownloadLeftovers has returned.
            return h.cancelled() ? Status(Error{"cancelled"}) : Status(Error{"timed out"});
        };
    });
    auto path = download();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "cancelled");
}

TEST_F(FFmpegTest, NoDownloadLocation) {
    install([](FFmpegSystem& s) { s.downloadPath.clear(); });
    auto path = download();
    ASSERT_FALSE(path.ok());
    // The missing location is reported before any request is sent.
    EXPECT_EQ(path.error().text, "no cache dir");
    EXPECT_TRUE(requestedUrl_.empty());
    // Discovery has no download location to look at either.
    EXPECT_FALSE(ffmpeg_->Has(""));
}

TEST_F(FFmpegTest, DownloadReplacesAnEarlierDownload) {
    // The old file is longer than the new content, so writing in place would leave its tail
    // behind.
    place(downloadPath(), "an old and longer program");
    serveZip({{"x/bin/ffmpeg.exe", "new"}});
    auto path = download();
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readFile(downloadPath()), "new");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
