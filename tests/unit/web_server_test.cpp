// The web server over real loopback connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "core/embedded.h"
#include "core/utf8_path.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"
#include "web/http_date.h"
#include "web/server.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::httpExchange;
using testing::HttpReply;
using testing::HttpTestClient;
using testing::TempDir;
using testing::writeFile;
using namespace std::chrono_literals;

// A file name with multibyte UTF-8, a space, '#' and '%', each of which must be escaped in a URL
// segment.
const std::string kCyrillicName = "\xD0\xA1\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA #1%.png";  // "Снимок #1%.png"

// Returns the built-in file's bytes, or an empty string when there is none; an empty body in
// Routes then skips the comparison.
std::string embedded(const std::string& name) {
    auto bytes = EmbeddedFile(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Bytes that differ at every offset of interest, so a slice from the wrong
// place never compares equal.
std::string patternBytes(size_t n) {
    // Each byte comes from a 32-bit shift-and-xor generator with a fixed seed, so the same n
    // always yields the same bytes and any slice can be checked against the original.
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Each test starts a server on a loopback port. Its history folder holds a PNG and a 300,000-byte
// video, and secret.txt and the icon lie beside that folder, so a path that escapes the folder
// would reach them.
class WebServerTest : public ::testing::Test {
protected:
    WebServerTest() {
        writeFile(hist / "Mivra_2025-03-03_14-05-09.png", png);
        writeFile(hist / "clip.mp4", video);
        writeFile(dir.path() / "secret.txt", "SECRET");
        writeFile(dir.path() / "app.ico", "ICON");
        start(pathToUtf8(dir.path() / "app.ico"), hist);
    }

    void start(const std::string& icon, std::optional<fs::path> history) {
        server.reset();
        auto s = startWebServer(icon, history);
        ASSERT_TRUE(s) << s.error().text;
        server = std::move(s).value();
        port = static_cast<uint16_t>(std::stoi(server->addr.substr(server->addr.find(':') + 1)));
    }

    std::string host() const { return server->addr; }
    // The secret root every address lies below.
    std::string root() const { return "/" + server->secret; }

    // `target` below the root.
    HttpReply get(const std::string& target, const std::string& extra = "", const std::string& method = "GET") {
        return getBare(root() + target, extra, method);
    }

    // Sends one HTTP/1.1 request carrying the server's own Host header and any extra header lines;
    // the last argument marks HEAD requests, whose replies have no body. A failed exchange is
    // recorded as a test failure and yields an empty reply.
    HttpReply getBare(const std::string& target, const std::string& extra = "", const std::string& method = "GET") {
        auto r = httpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n",
                              method == "HEAD");
        EXPECT_TRUE(r) << target;
        return r ? *r : HttpReply{};
    }

    TempDir dir;
    fs::path hist = dir.path() / "hist";
    std::string png = "\x89PNG\r\n\x1A\n-picture-";
    // Pattern bytes, so a range taken from the wrong offset never matches.
    std::string video = patternBytes(300'000);
    std::unique_ptr<webServer> server;
    uint16_t port = 0;
};

TEST_F(WebServerTest, AddressAndUrlBuilders) {
    // rfind from position 0 matches only at the start, so the address must begin with the loopback
    // IPv4 address.
    EXPECT_EQ(server->addr.rfind("127.0.0.1:", 0), 0u);
    EXPECT_GT(port, 0);
    std::string base = "http://" + server->addr + "/" + server->secret;
    EXPECT_EQ(server->baseURL(), base);
    EXPECT_EQ(server->resultsURL(), base + "/results");
    EXPECT_EQ(server->settingsURL(), base + "/settings");
    EXPECT_EQ(server->aboutURL(), base + "/about");
    EXPECT_EQ(server->appIconURL(), base + "/appicon");
    EXPECT_EQ(server->iconPath, pathToUtf8(dir.path() / "app.ico"));
}

TEST_F(WebServerTest, MediaUrlEscapesTheBaseName) {
    std::string base = server->baseURL() + "/hist/";
    struct Case {
        std::string name, escaped;
    } cases[] = {
        {"Mivra_2025-03-03_14-05-09.png", "Mivra_2025-03-03_14-05-09.png"},
        {"a b#1.png", "a%20b%231.png"},
        {"q?x;y,z.mp4", "q%3Fx%3By%2Cz.mp4"},
        {"100%.png", "100%25.png"},
        {"$&+=@~-_.png", "$&+=@~-_.png"},
        {kCyrillicName, "%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20%231%25.png"},
    };
    for (const Case& c : cases) {
        // Only the file's last element is escaped and appended below /hist/.
        EXPECT_EQ(server->mediaURL(hist / utf8ToPath(c.name)), base + c.escaped) << c.name;
        // Only the last element counts, wherever the file lies.
        EXPECT_EQ(server->mediaURL(dir.path() / "elsewhere" / utf8ToPath(c.name)), base + c.escaped) << c.name;
    }
}

TEST_F(WebServerTest, MediaUrlReachesTheFile) {
    writeFile(hist / utf8ToPath(kCyrillicName), "cyrillic");
    std::string url = server->mediaURL(hist / utf8ToPath(kCyrillicName));
    HttpReply r = getBare(url.substr(("http://" + server->addr).size()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "cyrillic");
}

TEST_F(WebServerTest, Routes) {
    struct Case {
        std::string target;
        int status;
        std::string contentType;
        std::string body;  // empty: not compared
    } cases[] = {
        {"/results", 200, "text/html; charset=utf-8", embedded("web/results.html")},
        {"/settings", 200, "text/html; charset=utf-8", embedded("web/settings.html")},
        {"/about", 200, "text/html; charset=utf-8", embedded("web/about.html")},
        {"/results?tab=2", 200, "text/html; charset=utf-8", embedded("web/results.html")},
        {"/static/styles.css", 200, "text/css; charset=utf-8", embedded("web/styles.css")},
        {"/static/common.js", 200, "text/javascript; charset=utf-8", embedded("web/common.js")},
        {"/appicon", 200, "image/x-icon", "ICON"},
        {"/hist/Mivra_2025-03-03_14-05-09.png", 200, "image/png", png},
        {"/hist/clip.mp4", 200, "video/mp4", video},
        {"/results/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/RESULTS", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/static/missing.css", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/hist/missing.png", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/hist%2Fclip.mp4", 404, "text/plain; charset=utf-8", "404 page not found\n"},
    };
    // Routes match exactly: a trailing slash, a different case or an escaped slash in
    // "/hist%2Fclip.mp4" all give 404, while a query string is ignored.
    for (const Case& c : cases) {
        HttpReply r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
        bool history = c.target.starts_with("/hist/");
        // Every /hist/ target gets no-store, even the missing file; every other route sends no
        // Cache-Control.
        EXPECT_EQ(r.header("Cache-Control"), history ? "no-store" : "") << c.target;
    }
}

TEST_F(WebServerTest, NothingAnswersWithoutTheSecret) {
    // The secret is 128 random bits, new at every start.
    std::string first = server->secret;
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    start(pathToUtf8(dir.path() / "app.ico"), hist);
    EXPECT_NE(server->secret, first);

    // A secret of the right form that is not the current one: the first server's secret, or a
    // changed copy of it if the two happen to match.
    std::string other = first == server->secret ? "0" + first.substr(1) : first;
    for (std::string path : {"/results", "/settings", "/about", "/appicon", "/static/", "/static/common.js", "/hist/",
                             "/hist/clip.mp4", "/hist", "/static", "/", "//results", "/./results", "/a/../results"}) {
        // Each path is tried with no secret, another secret, the secret with one character added,
        // the secret one character short, and the secret preceded by '%' so that its first two hex
        // digits read as an escape.
        for (std::string target :
             {path, "/" + other + path, root() + "x" + path, "/" + server->secret.substr(0, 31) + path,
              "/%" + server->secret.substr(0, 2) + server->secret.substr(2) + path}) {
            HttpReply r = getBare(target);
            EXPECT_EQ(r.status, 404) << target;
            EXPECT_EQ(r.body, "404 page not found\n") << target;
            // No Location either: "/static" and "//results" redirect under the right secret, but
            // never under a wrong one.
            EXPECT_EQ(r.header("Location"), "") << target;
        }
    }
    // The root alone has no page.
    EXPECT_EQ(getBare(root()).status, 404);
    EXPECT_EQ(getBare(root() + "/results").status, 200);
    // A URL counts as the server's own only below the base URL and its path; a path without the
    // secret fails, and so does a host name that merely begins with the base URL's text.
    EXPECT_TRUE(server->IsOwnURL(server->resultsURL()));
    EXPECT_TRUE(server->IsOwnURL(server->mediaURL(hist / "clip.mp4")));
    EXPECT_FALSE(server->IsOwnURL("http://" + server->addr + "/results"));
    EXPECT_FALSE(server->IsOwnURL(server->baseURL() + ".evil.example/results"));
}

TEST_F(WebServerTest, FolderListingsAndRedirects) {
    // A listing links each built-in file by its bare name.
    HttpReply statics = get("/static/");
    EXPECT_EQ(statics.status, 200);
    for (const char* name : {"results.html", "settings.html", "about.html", "common.js", "styles.css"}) {
        EXPECT_NE(statics.body.find(std::string("<a href=\"") + name + "\">"), std::string::npos) << name;
    }
    HttpReply history = get("/hist/");
    EXPECT_EQ(history.header("Cache-Control"), "no-store");
    EXPECT_NE(history.body.find("<a href=\"clip.mp4\">clip.mp4</a>"), std::string::npos);

    struct Case {
        std::string target, location;
    } cases[] = {
        {"/static", "/static/"},
        {"/hist?x=1", "/hist/?x=1"},
        {"/static/./styles.css", "/static/styles.css"},
        {"//results", "/results"},
        {"/hist/a/../clip.mp4", "/hist/clip.mp4"},
        {"/static/styles.css/", "../styles.css"},
    };
    for (const Case& c : cases) {
        HttpReply r = get(c.target);
        EXPECT_EQ(r.status, 301) << c.target;
        // Locations starting with "/" come back under the secret; "/static/styles.css/" instead
        // gets a relative "../styles.css".
        std::string location = c.location.starts_with("/") ? root() + c.location : c.location;
        EXPECT_EQ(r.header("Location"), location) << c.target;
    }
}

TEST_F(WebServerTest, PreviewPicturesAreServedBelowTheSecretAndNothingElseOfTheirCache) {
    const fs::path cache = dir.path() / "previews";
    writeFile(cache / "0123456789abcdef" / "1.jpg", "\xFF\xD8\xFFjpeg");
    writeFile(cache / "0123456789abcdef" / "times.txt", "0.000\n");
    writeFile(cache / "0123456789abcdef" / "page.html", "<script>alert(1)</script>");
    writeFile(cache / "x.jpg" / "inner.jpg", "\xFF\xD8\xFF");
    server.reset();
    // An empty icon path, default timeouts, and the previews folder as the fourth argument;
    // previewURL then names that key's folder under /prev/.
    auto s = startWebServer("", hist, {}, cache);
    ASSERT_TRUE(s) << s.error().text;
    server = std::move(s).value();
    port = static_cast<uint16_t>(std::stoi(server->addr.substr(server->addr.find(':') + 1)));
    EXPECT_EQ(server->previewURL("0123456789abcdef"), server->baseURL() + "/prev/0123456789abcdef/");
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"/prev/0123456789abcdef/1.jpg", 200},
        {"/prev/0123456789abcdef/2.jpg", 404},
        {"/prev/0123456789abcdef/times.txt", 404},
        {"/prev/0123456789abcdef/page.html", 404},
        {"/prev/0123456789abcdef/", 404},
        {"/prev/x.jpg", 404},
        {"/prev/", 404},
    };
    // Only an existing .jpg inside a key's folder is served. Other file types, folder listings and
    // a folder named like a picture give 404, and each answer carries nosniff.
    for (const Case& c : cases) {
        HttpReply r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.target;
        if (c.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), "image/jpeg") << c.target;
        }
        // The HTML file's script never comes back, not even inside an error body.
        EXPECT_EQ(r.body.find("alert"), std::string::npos) << c.target;
    }
    EXPECT_EQ(getBare("/prev/0123456789abcdef/1.jpg").status, 404) << "without the secret";
    // Without a cache there is no such route.
    start("", hist);
    EXPECT_EQ(get("/prev/0123456789abcdef/1.jpg").status, 404);
}

TEST_F(WebServerTest, TheHistoryFolderServesOnlyTheMediaTheProgramWrites) {
    // Anything may be written into the history folder; only pictures,
    // videos and archives come back, as their own types, never sniffed, and
    // whatever still reaches a browser as a document runs no script.
    writeFile(hist / "page.html", "<script>alert(1)</script>");
    writeFile(hist / "picture.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
    writeFile(hist / "notes.txt", "<html><script>alert(1)</script>");
    writeFile(hist / "noextension", "<html><script>alert(1)</script>");
    writeFile(hist / "all.zip", "PK\x03\x04zip");
    writeFile(hist / "UPPER.PNG", png);
    writeFile(hist / "sub" / "index.html", "<script>alert(1)</script>");
    writeFile(hist / "sub" / "inner.png", png);
    struct Case {
        std::string target;
        int status;
        std::string contentType;
    } cases[] = {
        {"/hist/Mivra_2025-03-03_14-05-09.png", 200, "image/png"},
        {"/hist/UPPER.PNG", 200, "image/png"},
        {"/hist/clip.mp4", 200, "video/mp4"},
        {"/hist/all.zip", 200, "application/zip"},
        {"/hist/sub/inner.png", 200, "image/png"},
        {"/hist/page.html", 404, "text/plain; charset=utf-8"},
        {"/hist/picture.svg", 404, "text/plain; charset=utf-8"},
        {"/hist/notes.txt", 404, "text/plain; charset=utf-8"},
        {"/hist/noextension", 404, "text/plain; charset=utf-8"},
        // A folder's listing, never its index page.
        {"/hist/sub/index.html", 301, ""},
        {"/hist/sub/", 200, "text/html; charset=utf-8"},
        {"/hist/", 200, "text/html; charset=utf-8"},
    };
    // Every answer from the history route carries nosniff and a policy with default-src 'none' and
    // sandbox, whether a file, a 404, a 301 or a listing. The extension check ignores case, as
    // UPPER.PNG shows, and an index.html is redirected to its folder's listing.
    for (const Case& c : cases) {
        HttpReply r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.target;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.target;
        std::string policy = r.header("Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << c.target;
        EXPECT_NE(policy.find("sandbox"), std::string::npos) << c.target;
        EXPECT_EQ(r.body.find("alert"), std::string::npos) << c.target;
    }
    // The listing shows the archive and the subfolder but names none of the files that return 404.
    HttpReply listing = get("/hist/");
    EXPECT_NE(listing.body.find("all.zip"), std::string::npos);
    EXPECT_NE(listing.body.find("sub/"), std::string::npos);
    for (const char* hidden : {"page.html", "picture.svg", "notes.txt", "noextension"}) {
        EXPECT_EQ(listing.body.find(hidden), std::string::npos) << hidden;
    }
    // The program's own pages keep their scripts.
    EXPECT_EQ(get("/results").header("Content-Security-Policy"), "");
}

TEST_F(WebServerTest, OptionalRoutes) {
    // With no icon and no history folder, /appicon and /hist give 404, even the bare "/hist" that
    // otherwise redirects.
    start("", std::nullopt);
    EXPECT_EQ(get("/appicon").status, 404);
    EXPECT_EQ(get("/hist/clip.mp4").status, 404);
    EXPECT_EQ(get("/hist").status, 404);
    EXPECT_EQ(get("/results").status, 200);
}

TEST_F(WebServerTest, AnswersOnlyItsOwnHostName) {
    std::string p = std::to_string(port);
    struct Case {
        std::string hostLine;
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + p + "\r\n", 200},
        {"Host: localhost:" + p + "\r\n", 200},
        {"Host: LocalHost:" + p + "\r\n", 200},
        {"Host: evil.example:" + p + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: localhost\r\n", 403},
        {"Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", 403},
        {"Host: 127.0.0.1:" + p + ".evil.example\r\n", 403},
        {"Host: \r\n", 403},
        {"", 403},
    };
    for (const std::string& target : {std::string("/results"), std::string("/hist/clip.mp4"), std::string("/nope")}) {
        for (const Case& c : cases) {
            auto r = httpExchange(port, "GET " + root() + target + " HTTP/1.1\r\n" + c.hostLine + "\r\n");
            ASSERT_TRUE(r) << c.hostLine;
            // With a passing Host, /nope is a 404; with a failing one it is a 403, so the host
            // check comes before routing.
            int want = (c.status == 200 && target == "/nope") ? 404 : c.status;
            EXPECT_EQ(r->status, want) << target << " " << c.hostLine;
            if (c.status == 403) {
                EXPECT_EQ(r->body, "403 Forbidden\n");
            }
        }
    }
    // An absolute target names the host itself, whatever the header says.
    auto evil = httpExchange(
        port, "GET http://evil.example:" + p + root() + "/results HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->status, 403);
    auto own = httpExchange(port, "GET " + server->resultsURL() + " HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
}

TEST_F(WebServerTest, NoPathLeavesTheHistoryFolder) {
    std::string secret = pathToUtf8(dir.path() / "secret.txt");
    std::string secretSlashes = secret;
    std::replace(secretSlashes.begin(), secretSlashes.end(), '\\', '/');
    std::string encoded;
    // Every byte of the absolute path to secret.txt as an upper-case %XX escape, so the target has
    // no literal slash or backslash.
    for (unsigned char c : secret) {
        static const char kHex[] = "0123456789ABCDEF";
        encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    // Targets that try to leave the history folder: dot segments in plain, escaped, mixed-case and
    // backslash forms, overlong UTF-8, NUL bytes, absolute, drive-letter and network paths, and
    // device names.
    std::vector<std::string> corpus = {
        "/hist/../secret.txt",
        "/hist/%2e%2e/secret.txt",
        "/hist/%2E%2E%2Fsecret.txt",
        "/hist/..%2fsecret.txt",
        "/hist/..%5csecret.txt",
        "/hist/..\\secret.txt",
        "/hist/%5c..%5csecret.txt",
        "/hist/..%5c..%5csecret.txt",
        "/hist/.../secret.txt",
        "/hist/....//secret.txt",
        "/hist/..%20/secret.txt",
        "/hist/.%2e/secret.txt",
        "/hist/%2e%2e%00/secret.txt",
        "/hist/clip.mp4%00../../secret.txt",
        "/hist/..%c0%afsecret.txt",
        "/hist/%c0%ae%c0%ae/secret.txt",
        "/hist/a/../../secret.txt",
        "/hist/./.././secret.txt",
        "/hist//" + secretSlashes,
        "/hist/" + encoded,
        "/hist/%2F" + encoded,
        "/hist/C:%5cWindows%5cwin.ini",
        "/hist/C:/Windows/win.ini",
        "/hist/c:..%5csecret.txt",
        "/hist/%5c%5c127.0.0.1%5cc$%5cWindows%5cwin.ini",
        "/hist/..",
        "/hist/../",
        "/static/../hist/../secret.txt",
        "/static/%2e%2e/%2e%2e/secret.txt",
        // Device names, which Windows opens in any folder.
        "/hist/CON",
        "/hist/nul.png",
        "/hist/COM1",
    };
    for (std::string target : corpus) {
        // Follow redirects as a browser would, a few at most.
        HttpReply r;
        // Up to four requests per target: each 301 is followed the way a browser would follow it.
        for (int hops = 0; hops < 4; ++hops) {
            r = get(target);
            if (r.status != 301) break;
            std::string location = r.header("Location");
            // A Location under the secret is cut back to the part below it, because get() adds the
            // secret again.
            if (location.starts_with(root() + "/")) location.erase(0, root().size());
            // A relative Location is resolved against the folder of the current target, as with
            // "../styles.css".
            if (!location.starts_with("/")) location = target.substr(0, target.rfind('/') + 1) + location;
            target = location;
        }
        // A chain still redirecting after four hops counts as a failure.
        EXPECT_NE(r.status, 301) << target;
        // Neither the file's content nor its name may appear in any body.
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("secret.txt"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("hist/"), std::string::npos) << target;
    }
}

TEST_F(WebServerTest, RangesOfAVideo) {
    const std::string n = std::to_string(video.size());
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        size_t start, length;
    } cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/" + n, 0, 100},
        {"bytes=-500", 206,
         "bytes " + std::to_string(video.size() - 500) + "-" + std::to_string(video.size() - 1) + "/" + n,
         video.size() - 500, 500},
        {"bytes=299990-", 206, "bytes 299990-299999/" + n, 299990, 10},
        {"bytes=100000-199999", 206, "bytes 100000-199999/" + n, 100000, 100000},
        {"bytes=300000-", 416, "bytes */" + n, 0, 0},
    };
    for (const Case& c : cases) {
        HttpReply r = get("/hist/clip.mp4", "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r.header("Content-Type"), "video/mp4") << c.range;
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes") << c.range;
            // Comparing as a bool keeps a failure from printing up to 100,000 bytes of body.
            EXPECT_EQ(r.body == video.substr(c.start, c.length), true) << c.range;
        }
    }
    // A HEAD with a range still reports 206 and the length of the range, but sends no body.
    HttpReply head = get("/hist/clip.mp4", "Range: bytes=0-9\r\n", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.body, "");
}

TEST_F(WebServerTest, NotModifiedSinceTheFileTime) {
    using namespace std::chrono;
    // Sets a known modification time so the Last-Modified text can be compared exactly.
    auto stamp = sys_days{2025y / March / 3} + 14h + 5min + 9s;
    fs::last_write_time(hist / "clip.mp4", file_clock::from_sys(stamp));
    HttpReply first = get("/hist/clip.mp4");
    EXPECT_EQ(first.header("Last-Modified"), "Mon, 03 Mar 2025 14:05:09 GMT");
    // Sending back the same date gives 304 with no body, and no-store is still sent.
    HttpReply again = get("/hist/clip.mp4", "If-Modified-Since: " + first.header("Last-Modified") + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("Cache-Control"), "no-store");
    // A date before the file's time gives the full file again.
    EXPECT_EQ(get("/hist/clip.mp4", "If-Modified-Since: Sun, 02 Mar 2025 00:00:00 GMT\r\n").status, 200);

    // A file written now carries the present time, whatever the system's file clock.
    writeFile(hist / "new.png", png);
    auto lastModified = http::parseHttpDate(get("/hist/new.png").header("Last-Modified"));
    ASSERT_TRUE(lastModified);
    // Within 120 s of now, so the header follows the system clock even where the file clock has a
    // different epoch.
    EXPECT_LT(std::abs(duration_cast<seconds>(system_clock::now() - *lastModified).count()), 120);

    // Built-in files have no time: no Last-Modified, and no 304.
    HttpReply page = get("/static/styles.css", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n");
    // Even a date far in the future gives 200 for a built-in file, since it has no time to compare
    // against.
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Last-Modified"), "");
}

TEST_F(WebServerTest, ManyConcurrentRangeRequestsGetExactBytes) {
    // 20 MiB of pattern bytes.
    const std::string big = patternBytes(20 << 20);
    writeFile(hist / "big.mp4", big);
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread makes each thread's ranges repeat from run to run.
            std::mt19937_64 rng(t);
            HttpTestClient kept(port);  // half the requests share one connection
            for (int i = 0; i < 19; ++i) {
                size_t start = rng() % big.size();
                // length is at least 1, at most 1 MiB, and never runs past the end of the file,
                // since big.size() - start caps it.
                size_t length = 1 + rng() % std::min<size_t>(big.size() - start, 1 << 20);
                std::string req = "GET " + root() + "/hist/big.mp4 HTTP/1.1\r\nHost: " + host() +
                                  "\r\nRange: bytes=" + std::to_string(start) + "-" +
                                  std::to_string(start + length - 1) + "\r\n\r\n";
                std::optional<HttpReply> r;
                if (i % 2 == 0) {
                    r = httpExchange(port, req);
                } else if (kept.sendRaw(req)) {
                    r = kept.read();
                }
                // Even-numbered requests each open a new connection and odd ones reuse kept; any
                // failed send, wrong status, wrong size or wrong byte counts as wrong.
                bool ok = r && r->status == 206 && r->body.size() == length &&
                          r->body.compare(0, length, big, start, length) == 0;
                if (!ok) ++wrong;
                ++done;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 16 threads times 19 requests, so 304 requests in all.
    EXPECT_EQ(done, 16 * 19);
    EXPECT_EQ(wrong, 0);
}

// Any local user can reach the port. These run two attacks of such a user
// against the real server, bounded in connections and time, on loopback.

// The process's resident memory in KiB as the kernel counts it: now, or its
// peak since resetPeakMemory. Nothing where the system does not say.
std::optional<long> memoryKiB(const char* field) {
    // Where /proc/self/status cannot be opened, the loop reads nothing and nullopt comes back.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from 0 matches only lines that begin with field. The rest, such as "   12345 kB",
        // goes to stol, which skips the spaces and stops at " kB".
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
    }
    return std::nullopt;
}

bool resetPeakMemory() {
    // On Linux, writing 5 to clear_refs resets the peak resident size that VmHWM reports. When the
    // write fails, good() is false and the caller compares current VmRSS instead.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

TEST_F(WebServerTest, HeadsOfManyHeaderNamesAreCutShortWithMemoryBounded) {
    // A head of some 150,000 distinct short header names, 1 MB, on 64
    // connections at once: with the secret and without it.
    std::string names;
    // Four letters from the counter's base-26 digits make up to 456,976 distinct names. Each
    // "xxxx:\r\n" line is 7 bytes, so about 150,000 lines reach 1 MiB.
    for (int i = 0; names.size() < (1 << 20); ++i) {
        names += {char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676 % 26), char('a' + i / 17576 % 26)};
        names += ":\r\n";
    }
    // The blank line ends the head.
    names += "\r\n";
    // One head passes the secret check and reaches a real route; the other fails it, so both paths
    // must cap the head.
    const std::string withSecret = "GET " + root() + "/results HTTP/1.1\r\nHost: " + host() + "\r\n" + names;
    const std::string without = "GET /results HTTP/1.1\r\nHost: " + host() + "\r\n" + names;
    const auto before = memoryKiB("VmRSS:");
    // Measured before the reset, so the peak counts only from here on.
    const bool peakReset = resetPeakMemory();

    constexpr int kConnections = 64;
    std::atomic<int> ended{0}, answered{0};
    std::vector<std::thread> attackers;
    // Half the connections send the head with the secret and half without.
    for (int i = 0; i < kConnections; ++i) {
        attackers.emplace_back([&, i] {
            HttpTestClient client(port);
            // The server stops reading at its cap; the rest of the head may
            // then be refused.
            client.sendRaw(i % 2 ? withSecret : without);
            // 431 is the answer to a head over the cap, 404 the answer to one without the secret;
            // either counts as answered.
            if (auto r = client.read(); r && (r->status == 431 || r->status == 404)) ++answered;
            // The client waits up to 30 s for the server to close the connection.
            if (client.closedWithin(30s)) ++ended;
        });
    }
    for (auto& t : attackers) t.join();
    EXPECT_EQ(ended, kConnections) << "every such connection is closed by the server";
    // A reset can take an answer with it; most arrive.
    EXPECT_GT(answered, 0);
    // The peak since the reset where that worked, otherwise just the current size.
    const auto peak = memoryKiB(peakReset ? "VmHWM:" : "VmRSS:");
    // Where /proc gives nothing, memory is not checked; only the closes and answers are.
    if (before && peak) {
        // The heads alone are 64 MB; parsed whole they took over a gigabyte.
        // Under ThreadSanitizer the 64 client threads' own shadow memory
        // comes on top, more of it the more of them run at once.
#if defined(__SANITIZE_THREAD__)
        constexpr long kBoundKiB = 512 * 1024;
#else
        constexpr long kBoundKiB = 128 * 1024;
#endif
        EXPECT_LT(*peak - *before, kBoundKiB) << "KiB more at the peak";
    }
    // The server still serves a normal request afterwards.
    EXPECT_EQ(get("/results").status, 200);
}

TEST(WebServerAttackTest, ConnectionsStalledInTheirFirstByteHoldUpNoFreshRequest) {
    // 128 connections, twice the server's cap, each sending one byte of a
    // request and nothing more. A fresh request is answered while they are
    // all still held open by their client, whether the server's deadline
    // for a stalled head is far away (a stalled head makes room as an idle
    // connection does) or near; the near deadline then closes them all.
    struct Case {
        // Each row sets the server's timeouts; closedByDeadline marks the row whose stall deadline
        // must close the stalled connections.
        const char* name;
        http::serverTimeouts timeouts;
        bool closedByDeadline;
    } cases[] = {
        {"far deadline", {.header = 600s, .headStall = 600s}, false},
        {"near deadline", {.headStall = 1s}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // An empty icon path, the temp folder as history, and the row's timeouts.
        auto started = startWebServer("", dir.path(), c.timeouts);
        ASSERT_TRUE(started) << c.name;
        auto server = std::move(started).value();
        const uint16_t port = static_cast<uint16_t>(std::stoi(server->addr.substr(server->addr.find(':') + 1)));
        std::vector<std::unique_ptr<HttpTestClient>> stalled;
        // One connection at a time, each sending a single byte and nothing more.
        for (int i = 0; i < 128; ++i) {
            stalled.push_back(std::make_unique<HttpTestClient>(port));
            ASSERT_TRUE(stalled.back()->sendRaw("G")) << c.name;
        }
        // Answered within the client's own wait, far below the 600 s.
        auto r =
            httpExchange(port, "GET /" + server->secret + "/results HTTP/1.1\r\nHost: " + server->addr + "\r\n\r\n");
        // The fresh request had to be answered while all 128 stalled connections were still open.
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, 200) << c.name;
        // With the 1 s stall deadline, the server must close every stalled connection within the
        // client's 30 s wait.
        if (c.closedByDeadline) {
            for (auto& client : stalled) EXPECT_TRUE(client->closedWithin(30s)) << c.name;
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
