// Tests of the platform's HttpGet and of the FFmpeg download over it, shared
// by both backends' test programs (each includes this header once): the same
// scripted loopback server, the same expectations for libcurl and WinHTTP.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "core/ffmpeg.h"
#include "core/utf8_path.h"
#include "core/zip_writer.h"
#include "platform/ffmpeg_system.h"
#include "platform/http_client.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace mivra::testing {

// Xorshift over a fixed seed, so the server and a test's expectation each build the same bytes
// without sharing them; each byte is the low 8 bits of the state, so zero bytes occur and a body
// cut at a NUL or mangled as text no longer compares equal.
inline std::string patternBody(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// `length` starts at -2 so that "onResponse never ran" differs from -1, which the cases below
// expect when the server declared no length (no Content-Length, or chunked).
struct Fetched {
    Status result;
    int responses = 0;  // calls of onResponse
    int status = 0;
    int64_t length = -2;
    std::string body;
    int bodyCalls = 0;
};

// The handlers write into `f` by reference and it is returned only after HttpGet has come back;
// returning false from onResponse (acceptResponse) or from onBody makes HttpGet fail with
// "aborted", as the abort tests check.
inline Fetched fetch(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::function<bool(std::string_view)> onBody = nullptr, bool acceptResponse = true) {
    Fetched f;
    platform::HttpGetHandlers h;
    h.onResponse = [&](int status, int64_t length) {
        ++f.responses;
        f.status = status;
        f.length = length;
        return acceptResponse;
    };
    h.onBody = [&](std::string_view chunk) {
        // Checked on every chunk, so a body delivered before the status, or a second onResponse,
        // fails the test where it happens.
        EXPECT_EQ(f.responses, 1) << "body before the response";
        ++f.bodyCalls;
        f.body.append(chunk);
        return onBody ? onBody(chunk) : true;
    };
    f.result = platform::HttpGet(url, limit, h);
    return f;
}

// The routes every test of this file uses.
inline void answer(HttpExchange& ex, uint16_t port) {
    // The server calls this on its own thread for each request; `base` is only used to give
    // /redirect an absolute Location, while /redirect-twice gives a relative one.
    const std::string& t = ex.target();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (t == "/length") {
        ex.send(httpResponse(200, "hello world"));
    } else if (t == "/no-length") {
        ex.send(httpResponse(200, patternBody(100'000), false));
    } else if (t == "/chunked") {
        ex.send(chunkedHead(200) + chunk("abc") + chunk(patternBody(70'000)) + chunk("xyz") + lastChunk());
    } else if (t == "/agent") {
        const std::string& head = ex.head();
        // Echoes the request's User-Agent line as the body: searching for it after a CRLF skips
        // the request line, `at + 2` drops that CRLF and `end - at - 2` stops before the next, so
        // "User-Agent: Mivra/update" comes back whole; with no such header the body is empty.
        const size_t at = head.find("\r\nUser-Agent:");
        const size_t end = at == std::string::npos ? at : head.find("\r\n", at + 2);
        ex.send(httpResponse(200, at == std::string::npos ? "" : head.substr(at + 2, end - at - 2)));
    } else if (t == "/empty") {
        ex.send(httpResponse(200, ""));
    } else if (t == "/missing") {
        ex.send(httpResponse(404, "no such file"));
    } else if (t == "/redirect") {
        ex.send(httpResponse(302, "moved", true, "Location: " + base + "/length\r\n"));
    } else if (t == "/redirect-twice") {
        ex.send(httpResponse(301, "", true, "Location: /redirect\r\n"));
    } else if (t == "/query?a=1&b=%20") {
        ex.send(httpResponse(200, "query kept"));
    } else if (t == "/endless") {
        // Far more than any test reads; ends when the client goes away.
        if (!ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1000000000\r\n\r\n")) return;
        // At most 15,000 pieces of 64 KiB, about 983 MB, stays under the declared 1,000,000,000
        // bytes; the loop ends as soon as a send fails, that is, once the client has gone.
        const std::string piece = patternBody(64 * 1024);
        for (int i = 0; i < 15'000 && ex.send(piece); ++i) {
        }
    } else if (t == "/cut-short") {
        // The connection ends quietly before the declared length.
        ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" + patternBody(400));
    } else if (t == "/stall-head") {
        // Sends nothing at all and holds the connection until the client closes it, so only the
        // client's own time limit can end the request.
        ex.waitForClose();
    } else if (t == "/stall-body") {
        // Three of the ten declared bytes, then silence.
        if (ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\nabc")) ex.waitForClose();
    } else if (t == "/trickle") {
        // Never idle for long, but far slower than the whole limit allows.
        if (!ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 200\r\n\r\n")) return;
        // 200 dots at 100 ms apart take about 20 s, so no gap is long, yet under a 1500 ms limit
        // only about 15 arrive.
        for (int i = 0; i < 200 && ex.send("."); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        ex.send(httpResponse(500, "unknown route"));
    }
}

class HttpGetTest : public ::testing::Test {
protected:
    // The handler reads `server_.port()` when a request comes in, after `server_` has been built,
    // so the routes can name the real port.
    HttpGetTest() : server_([this](HttpExchange& ex) { answer(ex, server_.port()); }) {}

    ScriptedHttpServer server_;
};

TEST_F(HttpGetTest, ReportsStatusLengthAndBody) {
    ASSERT_TRUE(server_.listening());
    struct Case {
        std::string target;
        int status;
        int64_t length;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/length", 200, 11, "hello world"},
        {"/no-length", 200, -1, patternBody(100'000)},
        {"/chunked", 200, -1, "abc" + patternBody(70'000) + "xyz"},
        {"/empty", 200, 0, ""},
        {"/missing", 404, 12, "no such file"},
        {"/redirect", 200, 11, "hello world"},
        {"/redirect-twice", 200, 11, "hello world"},
        {"/query?a=1&b=%20", 200, 10, "query kept"},
    };
    for (const Case& c : cases) {
        Fetched f = fetch(server_.url(c.target));
        EXPECT_TRUE(f.result.ok()) << c.target << ": " << f.result.error().text;
        EXPECT_EQ(f.responses, 1) << c.target;
        EXPECT_EQ(f.status, c.status) << c.target;
        EXPECT_EQ(f.length, c.length) << c.target;
        // Compared with == rather than EXPECT_EQ so a failure prints the size instead of up to 100
        // KB of binary.
        EXPECT_TRUE(f.body == c.body) << c.target << ": " << f.body.size() << " bytes";
    }
    const auto targets = server_.targets();
    // /length is reached three times: once directly, once through /redirect, and once through
    // /redirect-twice, which goes to /redirect and then /length.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/length"), 3) << "redirects followed";
}

TEST_F(HttpGetTest, BodyCallbackCanAbort) {
    // Refusing the first chunk must end the transfer: exactly one body call, while the declared
    // length is still reported.
    Fetched f = fetch(server_.url("/endless"), std::chrono::seconds(30), [](std::string_view) { return false; });
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().text, "aborted");
    EXPECT_EQ(f.bodyCalls, 1);
    EXPECT_EQ(f.length, 1'000'000'000);
}

TEST_F(HttpGetTest, ResponseCallbackCanAbort) {
    // Refusing the 404 response stops the exchange before any of its body is handed over.
    Fetched f = fetch(server_.url("/missing"), std::chrono::seconds(30), nullptr, false);
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().text, "aborted");
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.bodyCalls, 0);
}

// A body the connection cut off short of its declared length is a failed
// transfer, not a short success: downloads would keep half a file.
TEST_F(HttpGetTest, BodyShortOfItsDeclaredLengthIsAnError) {
    // The server closes after 400 of the 1000 declared bytes.
    Fetched f = fetch(server_.url("/cut-short"));
    EXPECT_FALSE(f.result.ok()) << f.body.size() << " bytes";
    EXPECT_EQ(f.length, 1000);
    EXPECT_LE(f.body.size(), 400u);
}

TEST_F(HttpGetTest, TimeLimitCoversTheWholeExchange) {
    for (const char* target : {"/stall-head", "/stall-body", "/trickle"}) {
        // /trickle is never idle for long, so failing it with "timed out" shows the 1500 ms bound
        // the whole exchange, not the wait between reads.
        Fetched f = fetch(server_.url(target), std::chrono::milliseconds(1500));
        ASSERT_FALSE(f.result.ok()) << target;
        EXPECT_EQ(f.result.error().text, "timed out") << target;
        EXPECT_LT(f.body.size(), 200u) << target;
    }
}

TEST(HttpGet, ConnectionRefusedIsAnError) {
    uint16_t port;
    {
        // The listener exists only inside this block; once it is destroyed the port it was given
        // has no listener, so the connection is refused.
        auto listener = net::ListenLoopback();
        ASSERT_TRUE(listener.ok());
        port = (*listener)->Port();
    }
    Fetched f = fetch("http://127.0.0.1:" + std::to_string(port) + "/", std::chrono::seconds(30));
    ASSERT_FALSE(f.result.ok());
    EXPECT_NE(f.result.error().text, "");
    EXPECT_EQ(f.responses, 0);
}

TEST(HttpGet, MalformedUrlIsAnError) {
    // Empty, without a scheme, and with a scheme other than http.
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/x"}) {
        Fetched f = fetch(url, std::chrono::seconds(5));
        EXPECT_FALSE(f.result.ok()) << url;
        EXPECT_EQ(f.responses, 0) << url;
    }
}

TEST_F(HttpGetTest, OptionsOfARequest) {
    platform::HttpGetOptions options;
    options.userAgent = "Mivra/update";
    options.maxRedirects = 2;
    Fetched f;
    platform::HttpGetHandlers h;
    h.onResponse = [&](int status, int64_t) {
        f.status = status;
        return true;
    };
    h.onBody = [&](std::string_view chunk) {
        f.body.append(chunk);
        return true;
    };
    Status two = platform::HttpGetWithOptions(server_.url("/redirect-twice"), std::chrono::seconds(30), h, options);
    EXPECT_TRUE(two.ok()) << two.error().text;
    EXPECT_EQ(f.body, "hello world");

    // One redirect allowed: /redirect-twice hops to /redirect, and its hop to /length must be
    // refused.
    options.maxRedirects = 1;
    Status one = platform::HttpGetWithOptions(server_.url("/redirect-twice"), std::chrono::seconds(30), h, options);
    ASSERT_FALSE(one.ok());
    // WinHTTP does not tell the limit from a refused scheme.
    EXPECT_TRUE(one.error().text == "too many redirects" || one.error().text == "redirect refused") << one.error().text;

    options.httpsOnly = true;
    Status plain = platform::HttpGetWithOptions(server_.url("/length"), std::chrono::seconds(30), h, options);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().text, "https required");
    const auto targets = server_.targets();
    // The single /length request came from the first call, which had two redirects allowed; the
    // https-only request added none.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/length"), 1) << "nothing was sent";

    options.httpsOnly = false;
    // `h` appends across calls, so "hello world" from the first call would otherwise precede the
    // echoed header.
    f.body.clear();
    Status agent = platform::HttpGetWithOptions(server_.url("/agent"), std::chrono::seconds(30), h, options);
    EXPECT_TRUE(agent.ok()) << agent.error().text;
    EXPECT_EQ(f.body, "User-Agent: Mivra/update");
}

// ---- The FFmpeg download through the real client --------------------------

class NativeDownloadTest : public ::testing::Test {
protected:
    NativeDownloadTest() : server_([this](HttpExchange& ex) { serve(ex); }) {
        // download() checks afterwards that this folder is empty, and std::filesystem::is_empty
        // throws on a folder that does not exist.
        std::filesystem::create_directories(dir_.path() / "temp");
        folders_.localData = dir_.path() / "data";
        folders_.temp = dir_.path() / "temp";
        FFmpegSystem sys = platform::NativeFFmpegSystem(folders_);
        name_ = sys.executableName;
        sys.downloadUrl = server_.url("/ffmpeg/builds/ffmpeg-release-essentials.zip");
        ffmpeg_ = std::make_unique<FFmpegProvider>(std::move(sys));

        std::filesystem::path zip = dir_.path() / "served.zip";
        auto writer = ZipWriter::Create(zip);
        EXPECT_TRUE(writer.ok());
        std::istringstream readme("a release build"), program(program_);
        EXPECT_TRUE(writer->Add("ffmpeg-7.1-essentials_build/README.txt", readme).ok());
        // The program goes under a top folder, at a path ending in "bin/" plus the executable's
        // name, which DescribesThisPlatform gives as archiveSuffix.
        EXPECT_TRUE(writer->Add("ffmpeg-7.1-essentials_build/bin/" + name_, program).ok());
        EXPECT_TRUE(writer->Finish().ok());
        archive_ = readFile(zip);
    }
    void serve(HttpExchange& ex) {
        if (ex.target() != "/ffmpeg/builds/ffmpeg-release-essentials.zip") {
            ex.send(httpResponse(404, "not found"));
        } else if (chunked_) {
            // Split at byte 1000 into two chunks, so the body arrives with no declared length.
            ex.send(chunkedHead(200) + chunk(archive_.substr(0, 1000)) + chunk(archive_.substr(1000)) + lastChunk());
        } else {
            ex.send(httpResponse(200, archive_));
        }
    }

    Result<std::string> download() {
        progress_.clear();
        auto r = ffmpeg_->Download([this](int64_t done, int64_t total) { progress_.emplace_back(done, total); });
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "temp")) << "a temporary file was left behind";
        return r;
    }

    std::filesystem::path downloadPath() const { return dir_.path() / "data" / "Mivra" / name_; }

    TempDir dir_;
    ScriptedHttpServer server_;
    std::unique_ptr<FFmpegProvider> ffmpeg_;
    platform::UserFolders folders_;
    std::string name_;
    // A member with a default initializer, so it is filled before the constructor body zips it
    // into `archive_`.
    const std::string program_ = patternBody(300'000);
    std::string archive_;
    bool chunked_ = false;
    std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(NativeDownloadTest, DownloadsAndUnpacks) {
    const auto size = static_cast<int64_t>(archive_.size());
    // The second pass downloads again over the file the first pass left at downloadPath().
    for (bool chunked : {false, true}) {
        chunked_ = chunked;
        auto path = download();
        ASSERT_TRUE(path.ok()) << path.error().text;
        EXPECT_EQ(*path, pathToUtf8(downloadPath()));
        EXPECT_TRUE(readFile(downloadPath()) == program_);
        ASSERT_FALSE(progress_.empty());
        // The last report has all bytes done; the total is the archive size with Content-Length
        // and -1 when chunked.
        EXPECT_EQ(progress_.back(), std::make_pair(size, chunked ? int64_t{-1} : size));
        for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i].first, progress_[i - 1].first);
        // After a download, resolving without a configured path gives the downloaded file.
        EXPECT_EQ(ffmpeg_->Resolve(""), *path);
    }
}

// A fresh provider whose address the server answers with 404.
TEST_F(NativeDownloadTest, MissingArchiveIsAnHttpError) {
    FFmpegSystem sys = platform::NativeFFmpegSystem(folders_);
    sys.downloadUrl = server_.url("/elsewhere.zip");
    ffmpeg_ = std::make_unique<FFmpegProvider>(std::move(sys));
    auto path = download();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "download failed: HTTP 404");
    EXPECT_FALSE(std::filesystem::exists(downloadPath()));
}

TEST(NativeFFmpegSystem, DescribesThisPlatform) {
    TempDir dir;
    platform::UserFolders folders;
    folders.localData = dir.path() / "local";
    folders.temp = dir.path() / "temp";
    FFmpegSystem sys = platform::NativeFFmpegSystem(folders);
    EXPECT_EQ(sys.downloadPath, dir.path() / "local" / "Mivra" / sys.executableName);
    EXPECT_EQ(sys.archiveSuffix, "bin/" + sys.executableName);
    EXPECT_EQ(sys.tempDir, dir.path() / "temp");
    EXPECT_EQ(sys.exeDir, platform::ExecutablePath().parent_path());
    EXPECT_FALSE(sys.exeDir.empty());
    // A Linux build has no address unless its packager gave one.
    if (sys.executableName == "ffmpeg.exe" || !sys.downloadUrl.empty()) {
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(sys.downloadUrl.rfind("https://", 0), 0u) << sys.downloadUrl;
    }
    EXPECT_TRUE(sys.findOnSearchPath && sys.startProcess && sys.httpGet);

    // With no local data folder there is nowhere to download to, so downloadPath is left empty.
    folders.localData.reset();
    EXPECT_TRUE(platform::NativeFFmpegSystem(folders).downloadPath.empty()) << "no local data folder, no download";
}

}  // namespace mivra::testing
