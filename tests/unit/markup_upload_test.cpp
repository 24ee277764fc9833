// The uploads of marked pictures through the real web server: what is taken,
// what is refused, and that a refusal writes nothing.
#include "web/markup_upload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <set>

#include "core/markup_file.h"
#include "core/png.h"
#include "core/utf8_path.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"
#include "web/bindings_json.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::httpExchange;
using testing::HttpReply;
using testing::HttpTestClient;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using namespace std::chrono_literals;

RgbaImage pattern(int w, int h, uint8_t salt) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(x * 7 + salt), p[1] = uint8_t(y * 13), p[2] = uint8_t(x ^ y ^ salt), p[3] = 255;
        }
    }
    return img;
}

// Copies the encoded bytes into a std::string, because the request bodies, writeFile and readFile
// all take strings.
std::string pngText(const RgbaImage& img) {
    std::vector<uint8_t> b = EncodePNG(img);
    return std::string(b.begin(), b.end());
}

// A PNG chunk of `type` holding `data`.
std::string chunk(const std::string& type, const std::string& data) {
    // Lays the chunk out as a 4-byte length of the data, then type and data, then a 4-byte CRC.
    // For 29 bytes of data the length bytes are 0, 0, 0, 29.
    std::string out;
    // The shifts 24, 16, 8 and 0 write the size big-endian, one byte each, keeping only its low 32
    // bits.
    for (int s = 24; s >= 0; s -= 8) out += char((data.size() >> s) & 255);
    const std::string summed = type + data;
    // The CRC-32 starts from 0 and covers the type and the data but not the length, as the PNG
    // format lays out a chunk.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(summed.data()), static_cast<uInt>(summed.size()));
    out += summed;
    for (int s = 24; s >= 0; s -= 8) out += char((crc >> s) & 255);
    return out;
}

// Each test gets a fresh temporary history folder holding one 40 × 30 PNG as item 1 and a fake
// video as item 2. A real web server runs over that folder, and its markup uploads are wired to
// callbacks that read and change the items map and the clipboard under mu, because the server
// calls them while the test body reads them too.
class MarkupUploadTest : public ::testing::Test {
protected:
    MarkupUploadTest() {
        writeFile(hist / "Mivra_2025-03-03_14-05-09.png", original);
        writeFile(hist / "clip.mp4", "not really a video");
        items[1] = {hist / "Mivra_2025-03-03_14-05-09.png", false};
        items[2] = {hist / "clip.mp4", true};
        // The port is the text after the first colon of the server's address; for "host:54321" it
        // is 54321.
        auto s = startWebServer("", hist);
        EXPECT_TRUE(s);
        server = std::move(s).value();
        port = static_cast<uint16_t>(std::stoi(server->addr.substr(server->addr.find(':') + 1)));
        markupProgram p;
        // Only known items that are not videos yield a path. Both an unknown id and a video give
        // nullopt, which the refusal tests expect to be answered with 404.
        p.picture = [this](int64_t id) -> std::optional<fs::path> {
            std::lock_guard lock(mu);
            auto it = items.find(id);
            if (it == items.end() || it->second.second) return std::nullopt;
            return it->second.first;
        };
        p.historyDir = [this]() -> Result<fs::path> { return hist; };
        // Keeps every image handed over, so a test can check that exactly one arrives per accepted
        // upload and none on a refusal.
        p.toClipboard = [this](const RgbaImage& img) {
            std::lock_guard lock(mu);
            clipboard.push_back(img);
            return Status{};
        };
        // Points the item at the newly written copy. std::map::operator[] would also create an id
        // that is absent. This switch is why a second upload to item 1 is measured against the
        // marked copy and not the original.
        p.switchTo = [this](int64_t id, const fs::path& path) {
            std::lock_guard lock(mu);
            items[id].first = path;
        };
        // Echoes the message key after "text of ", so an error body shows which message the
        // handler chose.
        p.text = [](std::string_view key) { return "text of " + std::string(key); };
        server->SetMarkupUploads(MakeMarkupUploads(std::move(p), *server));
    }

    // Sends a raw HTTP/1.1 request whose path starts with the server's secret and whose
    // Content-Length matches the body. The method can be changed to test a 405. If the exchange
    // itself fails, an empty HttpReply comes back, so the caller's status check fails instead of
    // reading a missing reply.
    HttpReply post(const std::string& target, const std::string& body, const std::string& method = "POST") {
        auto r =
            httpExchange(port, method + " /" + server->secret + target + " HTTP/1.1\r\nHost: " + server->addr +
                                   "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body);
        EXPECT_TRUE(r) << target;
        return r ? *r : HttpReply{};
    }

    // Lists the file names now in the history folder as UTF-8, so a test can compare the folder
    // before and after and show that a refusal wrote nothing.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(hist)) names.insert(pathToUtf8(e.path().filename()));
        return names;
    }

    // Members are built in declaration order, so dir must come before hist, which is built from
    // its path. They are destroyed in reverse, so server goes before mu, items and clipboard,
    // which its callbacks use through this.
    TempDir dir;
    fs::path hist = dir.path() / "hist";
    std::string original = pngText(pattern(40, 30, 0));
    std::mutex mu;
    std::map<int64_t, std::pair<fs::path, bool>> items;  // id: file, is a video
    std::vector<RgbaImage> clipboard;
    std::unique_ptr<webServer> server;
    uint16_t port = 0;
};

// The upload has the item's exact size. The copy is written beside the original with a "_marked"
// suffix, holds exactly the uploaded pixels, can be fetched at once through the secret path,
// reaches the clipboard, and becomes what item 1 stands for. The original stays byte for byte the
// same.
TEST_F(MarkupUploadTest, APictureOfTheRightSizeBecomesANewHistoryFile) {
    const RgbaImage marked = pattern(40, 30, 99);
    HttpReply r = post("/markup/1", pngText(marked));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    WebJson j = WebJson::parse(r.body);
    EXPECT_EQ(j["id"], 1);
    EXPECT_EQ(j["name"], "Mivra_2025-03-03_14-05-09_marked.png");
    EXPECT_EQ(j["url"], server->mediaURL(hist / "Mivra_2025-03-03_14-05-09_marked.png"));

    std::string written = readFile(hist / "Mivra_2025-03-03_14-05-09_marked.png");
    // DecodePNG takes a span of bytes, so the string's characters are viewed as uint8_t.
    auto decoded = DecodePNG(std::span(reinterpret_cast<const uint8_t*>(written.data()), written.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, marked.pixels);
    EXPECT_EQ(readFile(hist / "Mivra_2025-03-03_14-05-09.png"), original);
    // The page can load it at once.
    auto got = httpExchange(port, "GET /" + server->secret +
                                      "/hist/Mivra_2025-03-03_14-05-09_marked.png HTTP/1.1\r\nHost: " + server->addr +
                                      "\r\n\r\n");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, written);

    std::lock_guard lock(mu);
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0].pixels, marked.pixels);
    EXPECT_EQ(items[1].first, hist / "Mivra_2025-03-03_14-05-09_marked.png");
}

// A 10 × 8 upload is smaller than the 40 × 30 picture and is taken as a crop. Once item 1 stands
// for that crop, 40 × 30 is too large (422). The next 10 × 8 upload finds "_marked" taken and is
// written as "_marked_2".
TEST_F(MarkupUploadTest, ACropIsTakenAndNamesNeverRepeat) {
    ASSERT_EQ(post("/markup/1", pngText(pattern(10, 8, 1))).status, 200);
    // The item now stands for the marked copy; marking it again makes a new copy beside it.
    HttpReply again = post("/markup/1", pngText(pattern(40, 30, 2)));
    ASSERT_EQ(again.status, 422) << "the item is the 10 x 8 crop now";
    ASSERT_EQ(post("/markup/1", pngText(pattern(10, 8, 3))).status, 200);
    EXPECT_EQ(files(), (std::set<std::string>{"Mivra_2025-03-03_14-05-09.png", "Mivra_2025-03-03_14-05-09_marked.png",
                                              "Mivra_2025-03-03_14-05-09_marked_2.png", "clip.mp4"}));
}

TEST_F(MarkupUploadTest, WhatThePageSentBesidesThePixelsIsNotKept) {
    // A text chunk after the header: a PNG that carries words of its own.
    std::string withText = pngText(pattern(40, 30, 5));
    // Offset 33 is the 8-byte signature plus the IHDR chunk (4 length + 4 type + 13 data + 4 CRC =
    // 25), so the text chunk lands right after the header. The explicit length keeps the NUL
    // between keyword and text, which would otherwise end the string.
    withText.insert(33, chunk("tEXt", std::string("Comment\0original pixels here", 29)));
    ASSERT_EQ(post("/markup/1", withText).status, 200);
    std::string written = readFile(hist / "Mivra_2025-03-03_14-05-09_marked.png");
    // Neither the chunk type nor its words survive, which shows that the file on disk is encoded
    // again from the decoded pixels rather than stored as sent.
    EXPECT_EQ(written.find("tEXt"), std::string::npos);
    EXPECT_EQ(written.find("original pixels"), std::string::npos);
}

// Each row gives a request, the status it must get and the message key in its JSON body: 404 for
// an item that is absent or a video, 422 for a picture larger than the item, and 415 for a body
// that is not a whole PNG, including an empty one.
TEST_F(MarkupUploadTest, RefusalsWriteNothingAndSayWhy) {
    const std::set<std::string> before = files();
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"unknown item", "/markup/7", pngText(pattern(40, 30, 1)), 404, "text of results.mkErrGone"},
        {"a video", "/markup/2", pngText(pattern(40, 30, 1)), 404, "text of results.mkErrGone"},
        {"wider than the picture", "/markup/1", pngText(pattern(41, 30, 1)), 422, "text of results.mkErrSize"},
        {"not a PNG", "/markup/1", "GIF89a" + std::string(100, 'x'), 415, "text of results.mkErrFormat"},
        {"a cut-off PNG", "/markup/1", pngText(pattern(40, 30, 1)).substr(0, 60), 415, "text of results.mkErrFormat"},
        {"no body", "/markup/1", "", 415, "text of results.mkErrFormat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply r = post(c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(WebJson::parse(r.body, nullptr, false).value("error", ""), c.error);
    }
    // Addresses that are no upload's, or the wrong method.
    EXPECT_EQ(post("/markup/01", pngText(pattern(40, 30, 1))).status, 404);
    EXPECT_EQ(post("/markup/x", pngText(pattern(40, 30, 1))).status, 404);
    EXPECT_EQ(post("/markup/99999999999999999999", "x").status, 404);
    EXPECT_EQ(post("/markup/1", "", "GET").status, 405);
    // After every refusal above, the folder must be exactly as it was and the clipboard must still
    // be empty.
    EXPECT_EQ(files(), before);
    std::lock_guard lock(mu);
    EXPECT_TRUE(clipboard.empty());
}

TEST_F(MarkupUploadTest, ABodyOverTheCapIsRefusedUnread) {
    // Only the head and a little of the body are sent: the answer comes
    // without the rest, and the connection ends.
    HttpTestClient client(port);
    // The announced length is one byte over MarkupBodyLimit for the item's 40 × 30 size, yet only
    // 4 body bytes follow. The 413 can therefore come only from the head, and the server must then
    // drop the connection rather than wait for the rest.
    ASSERT_TRUE(client.sendRaw("POST /" + server->secret + "/markup/1 HTTP/1.1\r\nHost: " + server->addr +
                               "\r\nContent-Length: " + std::to_string(MarkupBodyLimit(40, 30) + 1) +
                               "\r\n\r\n\x89PNG"));
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(WebJson::parse(r->body)["error"], "text of results.mkErrLarge");
    EXPECT_TRUE(client.closedWithin(5s));
    // Two files means only the original picture and the video are still there.
    EXPECT_EQ(files().size(), 2u);
}

// Removing the item makes the picture callback give nullopt, hence 404. Clearing the handler with
// an empty SetMarkupUploads makes even a restored item fall through to the server's plain-text
// not-found page, told apart here by its exact body.
TEST_F(MarkupUploadTest, AClosedItemAndAnEmptyHandlerAnswerNothingFound) {
    {
        std::lock_guard lock(mu);
        items.erase(1);
    }
    EXPECT_EQ(post("/markup/1", pngText(pattern(40, 30, 1))).status, 404);
    server->SetMarkupUploads({});
    {
        std::lock_guard lock(mu);
        items[1] = {hist / "Mivra_2025-03-03_14-05-09.png", false};
    }
    HttpReply r = post("/markup/1", pngText(pattern(40, 30, 1)));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(MarkupUploadTest, OtherRoutesNeverReadABody) {
    // A POST to a page with a body as large as a picture's: answered, and the
    // body skipped rather than read (the connection ends after the answer).
    HttpTestClient client(port);
    // 50,000,000 bytes are announced but only 2 are sent. An answer followed by a close within 5 s
    // shows that the route did not wait to read the body.
    ASSERT_TRUE(client.sendRaw("POST /" + server->secret + "/results HTTP/1.1\r\nHost: " + server->addr +
                               "\r\nContent-Length: 50000000\r\n\r\nxx"));
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(client.closedWithin(5s));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
