// HttpGet on libcurl and the FFmpeg download through it, against a scripted
// loopback server; then the real FFmpeg of the system found and probed.
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "support/http_client_tests.h"

namespace mivra::testing {

TEST_F(NativeDownloadTest, DownloadedProgramIsExecutable) {
    auto path = download();
    ASSERT_TRUE(path.ok()) << path.error().text;
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The Windows archive that the default address serves holds bin/ffmpeg.exe,
// which a Linux build does not take.
TEST_F(NativeDownloadTest, WindowsArchiveHasNoLinuxProgram) {
    auto writer = ZipWriter::Create(dir_.path() / "win.zip");
    ASSERT_TRUE(writer.ok());
    std::istringstream program("MZ");
    ASSERT_TRUE(writer->Add("ffmpeg-7.1-essentials_build/bin/ffmpeg.exe", program).ok());
    ASSERT_TRUE(writer->Finish().ok());
    archive_ = readFile(dir_.path() / "win.zip");
    auto path = download();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "ffmpeg not found in archive");
    EXPECT_FALSE(std::filesystem::exists(downloadPath()));
}

// A caller that gives up (the program quitting during an update) ends a
// transfer that waits for a server sending nothing, long before its time limit.
TEST_F(HttpGetTest, CancelledWhileTheServerIsSilent) {
    std::atomic<bool> cancel{false};
    platform::HttpGetHandlers h;
    h.onBody = [&](std::string_view) {
        cancel = true;  // the first bytes came; the rest never will
        return true;
    };
    h.cancelled = [&] { return cancel.load(); };
    Status s = platform::HttpGet(server_.url("/stall-body"), std::chrono::minutes(10), h);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "cancelled");
    cancel = true;
    Status before = platform::HttpGet(server_.url("/length"), std::chrono::seconds(30), h);
    EXPECT_EQ(before.ok() ? "" : before.error().text, "cancelled") << "cancelled before it began";
}

// A TLS server whose certificate no authority signed must be refused: the
// download would otherwise run whatever a man in the middle served.
TEST(HttpGet, RefusesAnUntrustedCertificate) {
    TempDir dir;
    const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    {
        auto gen = platform::StartProcess({"openssl",
                                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                            cert, "-days", "1", "-subj", "/CN=127.0.0.1"}},
                                          {});
        ASSERT_TRUE(gen.ok()) << gen.error().text;
        ASSERT_EQ((*gen)->Wait(), 0);
    }
    uint16_t port;
    {
        auto listener = net::ListenLoopback();
        ASSERT_TRUE(listener.ok());
        port = (*listener)->Port();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::string out;
    platform::ProcessStreams streams;
    streams.onStdout = [&](std::string_view bytes) {
        std::lock_guard lock(mu);
        out.append(bytes);
        cv.notify_all();
    };
    // One connection, and a time limit in case the test never makes it.
    auto server = platform::StartProcess({"timeout",
                                          {"20", "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                           "-cert", cert, "-key", key, "-www", "-naccept", "1"}},
                                         std::move(streams));
    ASSERT_TRUE(server.ok()) << server.error().text;
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(15), [&] { return out.find("ACCEPT") != std::string::npos; }));
    }
    Fetched f = fetch("https://127.0.0.1:" + std::to_string(port) + "/", std::chrono::seconds(15));
    ASSERT_FALSE(f.result.ok());
    EXPECT_NE(f.result.error().text.find("certificate"), std::string::npos) << f.result.error().text;
    EXPECT_EQ(f.responses, 0);
}

// The build machine has FFmpeg installed (scripts/install-deps.sh).
TEST(NativeFFmpegSystem, FindsAndProbesTheSystemsFFmpeg) {
    TempDir dir;
    platform::UserFolders folders;
    folders.localData = dir.path() / "local";
    folders.temp = dir.path();
    const FFmpegProvider ffmpeg(platform::NativeFFmpegSystem(folders));
    const std::string found = ffmpeg.Resolve("");
    EXPECT_EQ(found, platform::FindOnSearchPath("ffmpeg"));
    EXPECT_TRUE(ffmpeg.Has(""));
    auto [version, ok] = ffmpeg.Version("");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find(' '), std::string::npos) << version;
    EXPECT_NE(version, "ffmpeg") << "the version field, not the whole line";
}

}  // namespace mivra::testing
