/*
 * Unit tests for the publishing code. They cover validating a destination (a folder with a link
 * prefix, or an HTTPS upload), naming the place it reaches, parsing header lines and filling in a
 * token, and taking the link out of an upload's answer. They also cover building the multipart
 * envelope and its boundary, picking a free file name, making folder links and content types, and
 * copying into a real temporary folder. Most tests are tables run through one function, each
 * failure tagged with its case name. Two helpers build a valid folder and upload target, which
 * cases alter one field at a time.
 */
#include "core/publish.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/publisher.h"
#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// Reduces a Status to its error text, so a success compares equal to "" and tables can use "" for
// "no error".
std::string errorOf(const Status& s) { return s.ok() ? "" : s.error().text; }
// The same reduction for a Result of any value type, so error checks read alike whatever the
// function returns.
template <class T>
std::string errorOf(const Result<T>& r) {
    return r.ok() ? "" : r.error().text;
}

// A folder target that passes validation, with an absolute folder and an https link prefix that
// has a host; invalid cases are derived from it by changing one field.
publishTarget folderTarget() {
    publishTarget t;
    t.kind = "folder";
    t.folder = "/srv/www/shots";
    t.linkPrefix = "https://example.test/shots/";
    return t;
}

// An upload target that passes validation: an https address with a port, POST with a form field,
// and the link read from the JSON path data.url.
publishTarget uploadTarget() {
    publishTarget t;
    t.kind = "upload";
    t.url = "https://up.example.test:8443/api/upload";
    t.method = "POST";
    t.field = "file";
    t.linkFrom = "data.url";
    return t;
}

TEST(Publish, ValidatesDestinations) {
    struct Case {
        const char* name;
        publishTarget target;
        const char* error;  // "" when valid
    };
    // Copies the base target, applies one change and returns the copy, so each case states only
    // how it differs from a valid target.
    const auto with = [](publishTarget t, auto change) {
        change(t);
        return t;
    };
    const Case cases[] = {
        {"none", publishTarget{}, ""},
        {"none ignores the other fields",
         with(uploadTarget(),
              [](auto& t) {
                  // With an empty kind there is no destination, and the expectation is that the
                  // other fields are not checked, even an address that would fail on its own.
                  t.kind = "";
                  t.url = "ftp://x";
              }),
         ""},
        {"unknown kind", with(folderTarget(), [](auto& t) { t.kind = "Folder"; }), "unknown kind"},
        {"folder", folderTarget(), ""},
        {"windows folder", with(folderTarget(), [](auto& t) { t.folder = "D:\\Sync\\Shots"; }), ""},
        {"network share", with(folderTarget(), [](auto& t) { t.folder = "\\\\nas\\www"; }), ""},
        {"folder blank", with(folderTarget(), [](auto& t) { t.folder = "  "; }), "folder missing"},
        {"folder relative", with(folderTarget(), [](auto& t) { t.folder = "shots"; }), "folder not absolute"},
        {"plain http prefix", with(folderTarget(), [](auto& t) { t.linkPrefix = "http://lan.test/s/"; }), ""},
        {"prefix missing", with(folderTarget(), [](auto& t) { t.linkPrefix = ""; }), "bad link prefix"},
        {"file prefix", with(folderTarget(), [](auto& t) { t.linkPrefix = "file:///srv/"; }), "bad link prefix"},
        {"prefix without host", with(folderTarget(), [](auto& t) { t.linkPrefix = "https:///x/"; }), "bad link prefix"},
        {"upload post", uploadTarget(), ""},
        {"upload put",
         with(uploadTarget(),
              [](auto& t) {
                  // PUT sends the file as the whole body, so an empty field is expected to pass
                  // here while "post without field" fails.
                  t.method = "PUT";
                  t.field = "";
              }),
         ""},
        {"upload over http", with(uploadTarget(), [](auto& t) { t.url = "http://up.example.test/"; }),
         "https required"},
        {"upload scheme case", with(uploadTarget(), [](auto& t) { t.url = "HTTPS://up.example.test/"; }), ""},
        {"upload without host", with(uploadTarget(), [](auto& t) { t.url = "https://"; }), "https required"},
        {"password in address", with(uploadTarget(), [](auto& t) { t.url = "https://me:pw@up.test/"; }),
         "credentials in address"},
        {"method lower case", with(uploadTarget(), [](auto& t) { t.method = "post"; }), "unknown method"},
        {"post without field", with(uploadTarget(), [](auto& t) { t.field = " "; }), "field missing"},
        {"bad header", with(uploadTarget(), [](auto& t) { t.headers = "no colon here"; }), "bad header line"},
        {"link from location", with(uploadTarget(), [](auto& t) { t.linkFrom = "location"; }), ""},
        {"link from body", with(uploadTarget(), [](auto& t) { t.linkFrom = "body"; }), ""},
        {"link from array path", with(uploadTarget(), [](auto& t) { t.linkFrom = "files.0.url"; }), ""},
        {"link source empty part", with(uploadTarget(), [](auto& t) { t.linkFrom = "data..url"; }), "bad link source"},
        {"link source empty", with(uploadTarget(), [](auto& t) { t.linkFrom = ""; }), "bad link source"},
    };
    // The expected error text must match exactly; the case name is streamed so a failure points at
    // its row.
    for (const Case& c : cases) EXPECT_EQ(errorOf(ValidatePublishTarget(c.target)), c.error) << c.name;
}

TEST(Publish, NamesThePlaceItAsksAbout) {
    // For an upload the place is the host and port taken from the URL, without scheme or path; for
    // a folder it is the folder exactly as given.
    EXPECT_EQ(PublishPlace(uploadTarget()), "up.example.test:8443");
    EXPECT_EQ(PublishPlace(folderTarget()), "/srv/www/shots");
}

TEST(Publish, ParsesHeaderLines) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<std::string, std::string>> lines;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", {}, ""},
        {"blank lines and spaces", "\n  X-A:  1 \r\n\n\tX-B:two words\n", {{"X-A", "1"}, {"X-B", "two words"}}, ""},
        {"value with colon", "X-Url: https://a.test/", {{"X-Url", "https://a.test/"}}, ""},
        {"empty value", "X-Empty:", {{"X-Empty", ""}}, ""},
        {"token", "Authorization: Bearer {token}", {{"Authorization", "Bearer {token}"}}, ""},
        {"no colon", "Authorization Bearer x", {}, "bad header line"},
        {"space in name", "X A: 1", {}, "bad header line"},
        {"space before colon", "X-A : 1", {}, "bad header line"},
        {"no name", ": 1", {}, "bad header line"},
        {"control in value",
         "X-A: a\x01"
         "b",
         {},
         "bad header value"},
        {"carriage return inside", "X-A: a\rX-B: b", {}, "bad header value"},
        {"host set by upload", "Host: evil.test", {}, "header not allowed"},
        {"length set by upload", "content-length: 1", {}, "header not allowed"},
        {"type set by upload", "Content-Type: text/plain", {}, "header not allowed"},
        {"chunking set by upload", "Transfer-Encoding: chunked", {}, "header not allowed"},
        {"token twice", "A: {token}\nB: {token}", {}, "token used twice"},
    };
    for (const Case& c : cases) {
        // Cases with an error list no lines; only successful parses are compared, as name and
        // value pairs with the surrounding spaces trimmed.
        auto parsed = ParseHeaderLines(c.text);
        EXPECT_EQ(errorOf(parsed), c.error) << c.name;
        if (!parsed) continue;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& l : *parsed) got.emplace_back(l.name, l.value);
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

TEST(Publish, PutsTheTokenInItsPlaceOnly) {
    // Only the Authorization value holds the {token} placeholder, so filling is expected to change
    // that line alone and leave the order as parsed.
    auto lines = ParseHeaderLines("X-Client: mivra\nAuthorization: Bearer {token}");
    ASSERT_TRUE(lines);
    EXPECT_TRUE(NeedsToken(*lines));
    auto filled = HeaderLinesWithToken(*lines, "s3cr3t");
    ASSERT_TRUE(filled);
    EXPECT_EQ(*filled, (std::vector<std::string>{"X-Client: mivra", "Authorization: Bearer s3cr3t"}));

    auto plain = ParseHeaderLines("X-Client: mivra");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(NeedsToken(*plain));
    // A token cannot add a header line of its own.
    for (const char* bad : {"a\r\nHost: evil.test", "a\nb", "a\tb", "a\x7f"}) {
        // Each of these holds a line break, tab or DEL, and filling is expected to refuse it as
        // "bad token" rather than produce a header containing it.
        EXPECT_EQ(errorOf(HeaderLinesWithToken(*lines, bad)), "bad token") << bad;
    }
}

TEST(Publish, ExtractsTheLink) {
    struct Case {
        const char* name;
        const char* from;
        std::string body;
        const char* location;
        const char* link;  // "" with an error
        const char* error;
    };
    const Case cases[] = {
        {"whole body trimmed", "body", "  https://i.test/a.png\r\n", "", "https://i.test/a.png", ""},
        {"plain http link", "body", "http://lan.test/a.png", "", "http://lan.test/a.png", ""},
        {"scheme in capitals", "body", "HTTPS://i.test/a", "", "HTTPS://i.test/a", ""},
        {"empty body", "body", " \n", "", "", "no link in answer"},
        {"body not a link", "body", "<html>uploaded</html>", "", "", "link not http"},
        {"body two lines", "body", "https://i.test/a\nhttps://i.test/b", "", "", "link not http"},
        {"javascript link", "body", "javascript:alert(1)", "", "", "link not http"},
        {"file link", "body", "file:///etc/passwd", "", "", "link not http"},
        {"location", "location", "ignored", " https://i.test/x ", "https://i.test/x", ""},
        {"no location", "location", "https://i.test/body", "", "", "no link in answer"},
        {"json path", "data.url", R"({"data":{"url":"https://i.test/j"}})", "", "https://i.test/j", ""},
        {"json array index", "files.1.url", R"({"files":[{"url":"https://a.test/0"},{"url":"https://a.test/1"}]})", "",
         "https://a.test/1", ""},
        {"json index out of range", "files.2", R"({"files":["https://a.test/0"]})", "", "", "no link in answer"},
        {"json missing key", "data.link", R"({"data":{"url":"https://i.test/j"}})", "", "", "no link in answer"},
        {"json not a string", "data.url", R"({"data":{"url":42}})", "", "", "no link in answer"},
        {"json through a string", "data.url.x", R"({"data":{"url":"https://i.test/j"}})", "", "", "no link in answer"},
        {"json ftp link", "url", R"({"url":"ftp://i.test/j"})", "", "", "link not http"},
        {"not json", "data.url", "Created", "", "", "no link in answer"},
        {"answer at the limit", "body", "https://i.test/a" + std::string(kMaxPublishAnswer - 16, ' '), "",
         "https://i.test/a", ""},
        {"answer over the limit", "body", "https://i.test/a" + std::string(kMaxPublishAnswer - 15, ' '), "", "",
         "answer too large"},
    };
    for (const Case& c : cases) {
        auto link = ExtractLink(c.from, c.body, c.location);
        EXPECT_EQ(errorOf(link), c.error) << c.name;
        // The link is compared only when extraction succeeded, because the failing rows give "" as
        // their link.
        if (link) {
            EXPECT_EQ(*link, c.link) << c.name;
        }
    }
}

TEST(Publish, BuildsTheMultipartEnvelope) {
    // Head and tail are built without the file's bytes, so the test joins them around "DATA" to
    // see the whole body, with CRLF line ends and the closing boundary ending in "--".
    const multipartEnvelope e = MultipartEnvelope("BND", "file", "Mivra_1.png", "image/png");
    EXPECT_EQ(e.contentType(), "multipart/form-data; boundary=BND");
    EXPECT_EQ(e.head + "DATA" + e.tail,
              "--BND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Mivra_1.png\"\r\n"
              "Content-Type: image/png\r\n\r\nDATA\r\n--BND--\r\n");
    // A quote or a line break in a name cannot end the parameter or the header.
    const multipartEnvelope odd = MultipartEnvelope("B", "f\"x", "a\"\r\nX-Evil: 1.png", "image/png");
    // Quote, CR and LF are percent-encoded (%22, %0D, %0A), so both names stay inside their quoted
    // parameters and no new header line starts; only this substring is checked.
    EXPECT_NE(odd.head.find("name=\"f%22x\"; filename=\"a%22%0D%0AX-Evil: 1.png\"\r\n"), std::string::npos) << odd.head;
}

TEST(Publish, ChoosesABoundaryNotInTheFile) {
    // The first draws are planted in the file, one of them across the
    // reading chunks' seam; the boundary taken is the first one absent.
    std::vector<uint64_t> draws;
    // Each candidate takes 24 draws, as the expected strings show. Draws 0 to 23 give the all-0
    // candidate, 24 to 47 the all-1 candidate, and 48 to 71 the all-2 candidate.
    for (int i = 0; i < 24 * 3; ++i) draws.push_back(static_cast<uint64_t>(i / 24));  // "000…", "111…", "222…"
    size_t next = 0;
    const auto random = [&] { return draws[next++ % draws.size()]; };
    const std::string first = "MivraBoundary" + std::string(24, '0');
    const std::string second = "MivraBoundary" + std::string(24, '1');
    // The second candidate is 13 + 24 = 37 characters and starts at 65526, 10 bytes before 65536,
    // so it straddles the first 64 KiB; the all-0 candidate sits at the very end.
    std::string content(64 * 1024 - 10, 'x');
    content += second;  // crosses the first 64 KiB
    content += std::string(100, 'y') + first;
    std::istringstream file(content);
    // The stream starts at position 5, and ChooseBoundary is expected to put it back there after
    // scanning, so a later read begins where the caller left it.
    file.seekg(5);
    auto boundary = ChooseBoundary(file, random);
    ASSERT_TRUE(boundary) << boundary.error().text;
    EXPECT_EQ(*boundary, "MivraBoundary" + std::string(24, '2'));
    EXPECT_EQ(file.tellg(), std::streampos(5)) << "the file is left where it was";

    std::istringstream empty("");
    // An empty file contains no candidate, so the first draw is taken, here 24 sevens.
    auto any = ChooseBoundary(empty, [] { return uint64_t{7}; });
    ASSERT_TRUE(any);
    EXPECT_EQ(*any, "MivraBoundary" + std::string(24, '7'));
}

TEST(Publish, ChoosesAFreeName) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        const char* want;
    };
    const Case cases[] = {
        {"Mivra_1.png", {}, "Mivra_1.png"},
        {"Mivra_1.png", {"Mivra_1.png"}, "Mivra_1-2.png"},
        {"Mivra_1.png", {"Mivra_1.png", "Mivra_1-2.png", "Mivra_1-3.png"}, "Mivra_1-4.png"},
        {"Mivra_1.edit.mp4", {"Mivra_1.edit.mp4"}, "Mivra_1.edit-2.mp4"},
        {"noext", {"noext"}, "noext-2"},
        {".hidden", {".hidden"}, ".hidden-2"},
    };
    for (const Case& c : cases) {
        // The callback stands for the folder's contents. The expected names put "-N" before the
        // last extension, starting at 2 and counting past taken ones. A name with no dot, or only
        // a leading dot, gets the suffix at its end.
        EXPECT_EQ(FreeName(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.want) << c.name;
    }
}

TEST(Publish, MakesTheFolderLink) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mivra_20261216_085500.png", "https://ex.test/s/Mivra_20261216_085500.png"},
        {"a b#c?.png", "https://ex.test/s/a%20b%23c%3F.png"},
        {"Снимок.png", "https://ex.test/s/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png"},
        {"../x/y.png", "https://ex.test/s/..%2Fx%2Fy.png"},
    };
    // The name's UTF-8 bytes are percent-encoded and appended to the prefix. Space, '#', '?' and
    // '/' are encoded too, so "../x/y.png" stays one segment under the prefix.
    for (const auto& [name, link] : cases) EXPECT_EQ(FolderLink("https://ex.test/s/", name), link) << name;
}

TEST(Publish, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.png", "image/png"},
        {"a.PNG", "image/png"},
        {"a.edit.mp4", "video/mp4"},
        {"a.jpeg", "image/jpeg"},
        {"a", "application/octet-stream"},
    };
    // Only the last extension decides, case-insensitively, and a name without one falls back to
    // application/octet-stream.
    for (const auto& [name, type] : cases) EXPECT_EQ(PublishContentType(name), type) << name;
}

// Publishing into a folder copies the file under its own name, or the next
// free one, and never touches a file already there.
TEST(PublishToFolder, CopiesUnderAFreeNameWithoutOverwriting) {
    testing::TempDir dir;
    const auto history = dir.path() / "history", out = dir.path() / "out dir";
    std::filesystem::create_directories(history);
    std::filesystem::create_directories(out);
    const auto shot = history / "Mivra_20261216_090000.png";
    testing::writeFile(shot, "picture bytes");
    // The folder already holds a file with the shot's name, so publishing must pick the next free
    // name and leave that file's content as it was.
    testing::writeFile(out / "Mivra_20261216_090000.png", "someone else's");

    publishTarget t;
    t.kind = "folder";
    t.folder = pathToUtf8(out);
    t.linkPrefix = "https://example.test/s/";
    int lastPercent = -1;
    publishProgress progress;
    // Only the last report is checked, and it must reach 100 once the copy is done.
    progress.onPercent = [&](int p) { lastPercent = p; };
    auto link = PublishFile(t, shot, {}, progress);
    ASSERT_TRUE(link) << link.error().text;
    EXPECT_EQ(*link, "https://example.test/s/Mivra_20261216_090000-2.png");
    EXPECT_EQ(testing::readFile(out / "Mivra_20261216_090000-2.png"), "picture bytes");
    EXPECT_EQ(testing::readFile(out / "Mivra_20261216_090000.png"), "someone else's");
    EXPECT_EQ(lastPercent, 100);

    // The second publish, made without a progress argument, finds both the original and the "-2"
    // name taken and takes "-3".
    auto again = PublishFile(t, shot, {});
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, "https://example.test/s/Mivra_20261216_090000-3.png");
}

TEST(PublishToFolder, RefusesWhatCannotBePublished) {
    testing::TempDir dir;
    const auto shot = dir.path() / "Mivra_1.png";
    testing::writeFile(shot, "x");
    publishTarget t;
    t.kind = "folder";
    t.linkPrefix = "https://example.test/";
    struct Case {
        const char* name;
        std::string folder;
        std::filesystem::path file;
        const char* error;
    };
    // A folder that is really a file is reported like a missing one, and "file gone" uses an
    // existing folder so that the failure can only come from the copy.
    const Case cases[] = {
        {"folder gone", pathToUtf8(dir.path() / "missing"), shot, "folder not found"},
        {"folder is a file", pathToUtf8(shot), shot, "folder not found"},
        {"relative folder", "out", shot, "folder not absolute"},
        {"file gone", pathToUtf8(dir.path()), dir.path() / "gone.png", "copy failed"},
    };
    for (const Case& c : cases) {
        t.folder = c.folder;
        auto link = PublishFile(t, c.file, {});
        EXPECT_EQ(errorOf(link), c.error) << c.name;
    }
    // A default target has an empty kind, which validation accepts, but publishing to it is
    // refused as "no destination".
    EXPECT_EQ(errorOf(PublishFile(publishTarget{}, shot, {})), "no destination");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
