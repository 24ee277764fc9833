/*
 * Tests serveFiles and serveFile against a temporary folder tree served through diskFolder, as
 * well as isSafeName. The fixture writes the files and fixes a.txt's modification time to
 * kModified. Its get helper turns a path with an optional query into a Request and returns the
 * Response. Cases cover canonical-path redirects, folder listings and index pages, content types,
 * byte ranges, conditional headers and 404s.
 */
#include "web/file_server.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "web/disk_folder.h"
#include "web/http_date.h"

namespace mivra::http {
namespace MIVRA_UNITY_ID {

using namespace std::chrono;
using testing::TempDir;
using testing::writeFile;

const sys_seconds kModified = sys_days{2024y / January / 2} + 3h + 4min + 5s;
// The HTTP date text of kModified; Last-Modified and the conditional cases are compared against
// it.
constexpr const char* kModifiedText = "Tue, 02 Jan 2024 03:04:05 GMT";

class FileServerTest : public ::testing::Test {
protected:
    // dir is declared before folder, so the temp folder exists when folder is built from its path.
    FileServerTest() : folder(dir.path()) {
        writeFile(dir.path() / "a.txt", "0123456789");
        writeFile(dir.path() / "noext", "<html><body>x");
        writeFile(dir.path() / "sub" / "a b.txt", "");
        writeFile(dir.path() / "sub" / "c&d'#.txt", "");
        writeFile(dir.path() / "sub" / "inner" / "x.txt", "");
        writeFile(dir.path() / "withindex" / "index.html", "<p>index");
        // Set explicitly so Last-Modified and the date comparisons have a known value.
        std::filesystem::last_write_time(dir.path() / "a.txt", file_clock::from_sys(kModified));
    }

    Response get(std::string path, Headers headers = {}, std::string method = "GET") {
        Request req;
        req.method = std::move(method);
        // Everything after the first '?' becomes the query; path and rawPath get the part before
        // it, or the whole string when there is none.
        size_t q = path.find('?');
        if (q != std::string::npos) req.query = path.substr(q + 1);
        req.path = req.rawPath = path.substr(0, q);
        req.headers = std::move(headers);
        Response res;
        serveFiles(folder, req, req.path, res);
        return res;
    }

    static std::string body(const Response& res) {
        auto text = res.bodyText();
        // Returns a fixed marker when the body cannot be read as text, so comparisons fail
        // visibly.
        return text ? *text : "<unreadable>";
    }

    TempDir dir;
    diskFolder folder;
};

TEST_F(FileServerTest, RedirectsToTheCanonicalFormOfAPath) {
    struct Case {
        const char* path;
        const char* location;
    } cases[] = {
        {"/sub", "sub/"},        {"/sub?x=1", "sub/?x=1"},  {"/sub/inner", "inner/"},
        {"/a.txt/", "../a.txt"}, {"/sub/index.html", "./"}, {"/withindex/index.html", "./"},
    };
    // Locations are relative: a folder gains its slash, a file loses one, and a request for
    // index.html points back to its folder; the query is carried over.
    for (const Case& c : cases) {
        Response res = get(c.path);
        EXPECT_EQ(res.status, 301) << c.path;
        EXPECT_EQ(res.header("Location"), c.location) << c.path;
    }
}

TEST_F(FileServerTest, ListsAFolderWithEscapedNames) {
    Response res = get("/sub/");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    // Hrefs percent-escape the space, apostrophe and '#' but keep '&', while the visible text
    // escapes '&' and the apostrophe as HTML; folders get a trailing slash.
    EXPECT_EQ(body(res),
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"a%20b.txt\">a b.txt</a>\n"
              "<a href=\"c&d%27%23.txt\">c&amp;d&#39;#.txt</a>\n"
              "<a href=\"inner/\">inner/</a>\n"
              "</pre>\n");
    // A folder with index.html serves that page instead of a listing.
    EXPECT_EQ(body(get("/withindex/")), "<p>index");
}

TEST_F(FileServerTest, ContentTypeFromExtensionElseFromContent) {
    EXPECT_EQ(get("/a.txt").header("Content-Type"), "text/plain; charset=utf-8");
    // noext has no extension, so the type comes from its leading bytes.
    Response sniffed = get("/noext");
    EXPECT_EQ(sniffed.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body(sniffed), "<html><body>x");
}

TEST_F(FileServerTest, Ranges) {
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        const char* body;
    } cases[] = {
        {"bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=8-", 206, "bytes 8-9/10", "89"},
        {"bytes=8-100", 206, "bytes 8-9/10", "89"},
        {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"bytes=x", 416, "", "invalid range\n"},
        {"bytes=0-5,3-9", 206, "bytes 0-9/10", "0123456789"},  // overlapping ranges are joined
    };
    for (const Case& c : cases) {
        Response res = get("/a.txt", {{"Range", c.range}});
        EXPECT_EQ(res.status, c.status) << c.range;
        EXPECT_EQ(res.header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(body(res), c.body) << c.range;
    }
    EXPECT_EQ(get("/a.txt").header("Accept-Ranges"), "bytes");
}

TEST_F(FileServerTest, SeveralRangesComeAsMultipart) {
    // 0-1 and the suffix -2 (8-9) do not overlap, so they stay two parts.
    Response res = get("/a.txt", {{"Range", "bytes=0-1,-2"}});
    ASSERT_EQ(res.status, 206);
    std::string type = res.header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    // The boundary is read from the header because the test cannot know it in advance.
    std::string b = type.substr(prefix.size());
    EXPECT_EQ(body(res), "--" + b +
                             "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                             "\r\n--" + b +
                             "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89" +
                             "\r\n--" + b + "--\r\n");
    // The reported size must match the full multipart text.
    EXPECT_EQ(res.bodySize(), body(res).size());
}

TEST_F(FileServerTest, ConditionalRequests) {
    const std::string before = "Mon, 01 Jan 2024 00:00:00 GMT";
    struct Case {
        const char* what;
        Headers headers;
        std::string method;
        int status;
    } cases[] = {
        {"unchanged since", {{"If-Modified-Since", kModifiedText}}, "GET", 304},
        {"changed since", {{"If-Modified-Since", before}}, "GET", 200},
        {"unreadable date", {{"If-Modified-Since", "yesterday"}}, "GET", 200},
        {"only for GET and HEAD", {{"If-Modified-Since", kModifiedText}}, "POST", 200},
        {"HEAD", {{"If-Modified-Since", kModifiedText}}, "HEAD", 304},
        {"changed after the client's copy", {{"If-Unmodified-Since", before}}, "GET", 412},
        {"unchanged", {{"If-Unmodified-Since", kModifiedText}}, "GET", 200},
        {"any tag", {{"If-None-Match", "*"}}, "GET", 304},
        {"a tag overrides the date", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kModifiedText}}, "GET", 200},
        {"no tags to match", {{"If-Match", "\"x\""}}, "GET", 412},
        {"same date: the range holds", {{"Range", "bytes=0-0"}, {"If-Range", kModifiedText}}, "GET", 206},
        {"other date: the whole file", {{"Range", "bytes=0-0"}, {"If-Range", before}}, "GET", 200},
        {"a tag: the whole file", {{"Range", "bytes=0-0"}, {"If-Range", "\"x\""}}, "GET", 200},
    };
    // If-None-Match takes precedence over If-Modified-Since, If-Match with a tag is refused with
    // 412, and If-Range keeps the range only when it carries the exact modification date.
    for (const Case& c : cases) {
        Response res = get("/a.txt", c.headers, c.method);
        EXPECT_EQ(res.status, c.status) << c.what;
        EXPECT_EQ(res.header("Last-Modified"), kModifiedText) << c.what;
        if (res.status == 304) {
            EXPECT_TRUE(res.body.empty()) << c.what;
            EXPECT_EQ(res.header("Content-Type"), "") << c.what;
        }
    }
}

TEST_F(FileServerTest, MissingFilesAnd404Text) {
    // A path that continues past a file, like /a.txt/x, gets 404 rather than a redirect.
    for (const char* path : {"/missing.png", "/sub/missing/", "/a.txt/x"}) {
        Response res = get(path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(body(res), "404 page not found\n") << path;
        EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST_F(FileServerTest, SingleFileKeepsAPresetTypeAndNeverRedirects) {
    Request req;
    req.method = "GET";
    // /appicon has no extension and is not the file's path, so neither the type nor a redirect can
    // come from it.
    req.path = "/appicon";
    Response res;
    res.setHeader("Content-Type", "image/x-icon");
    // serveFile serves the given file directly rather than resolving a path in a folder.
    serveFile(dir.path() / "a.txt", req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "image/x-icon");
    EXPECT_EQ(body(res), "0123456789");

    Response missing;
    missing.setHeader("Content-Type", "image/x-icon");
    serveFile(dir.path() / "none.ico", req, missing);
    EXPECT_EQ(missing.status, 404);
    // On 404 the preset type gives way to the plain-text error type.
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(DiskFolderTest, SafeNames) {
    // Accepted are the empty name, slash-separated relative names, and names that only start or
    // end with dots.
    for (const char* name : {"", "a.png", "sub/a b.png", "...a", "a..", "Mivra_2025-03-03_14-05-09.png",
                             "\xD0\xA1\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA.png"}) {
        EXPECT_TRUE(isSafeName(name)) << name;
    }
    // Rejected are segments made only of dots and spaces, empty segments, absolute or
    // trailing-slash names, backslashes, colons (drives and streams), an embedded NUL, and the raw
    // byte strings at the end.
    for (const std::string& name : std::vector<std::string>{
             "..", ".", "a/../b", "a//b", "/abs", "a/", "...", ".. ", " ", "a\\..\\b", "C:", "c:x.png", "a.png:stream",
             std::string("a\0b", 3), "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
        EXPECT_FALSE(isSafeName(name)) << name;
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
