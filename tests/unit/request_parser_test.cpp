/*
 * Checks parseRequestHead, which returns either a Request or a badRequest that carries an HTTP
 * status, along with the hasToken header helper. The tests cover origin-form and absolute-form
 * targets, a table of rejected heads, and token matching.
 */
#include "web/request_parser.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace MIVRA_UNITY_ID {

// Records a failure when the head is refused, then returns an empty Request so the caller's checks
// can still run.
Request parsed(std::string_view head) {
    auto r = parseRequestHead(head);
    EXPECT_TRUE(std::holds_alternative<Request>(r)) << head;
    return std::holds_alternative<Request>(r) ? std::get<Request>(r) : Request{};
}

TEST(RequestParserTest, OriginForm) {
    // The path is percent-decoded while rawPath keeps the escapes. Header lookup ignores the
    // name's case and trims the value: "  bytes=0-1 " yields "bytes=0-1".
    Request r = parsed("GET /hist/a%20b.png?x=1&y HTTP/1.1\r\nHost: 127.0.0.1:80\r\nRange:  bytes=0-1 \r\n");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.rawPath, "/hist/a%20b.png");
    EXPECT_EQ(r.path, "/hist/a b.png");
    EXPECT_EQ(r.query, "x=1&y");
    EXPECT_EQ(r.host, "127.0.0.1:80");
    EXPECT_EQ(r.minorVersion, 1);
    EXPECT_EQ(r.header("range"), "bytes=0-1");
}

TEST(RequestParserTest, AbsoluteFormNamesTheHost) {
    // In absolute form, the host in the target wins over the Host header.
    Request r = parsed("GET http://evil.example:80/results HTTP/1.1\r\nHost: 127.0.0.1:80\r\n");
    EXPECT_EQ(r.host, "evil.example:80");
    EXPECT_EQ(r.path, "/results");
    // The scheme is matched case-insensitively, and an empty path becomes "/". Bare LF line
    // endings are accepted.
    EXPECT_EQ(parsed("GET HTTP://a:1 HTTP/1.0\n").path, "/");
    EXPECT_EQ(parsed("GET / HTTP/1.0\n").host, "");
}

TEST(RequestParserTest, RefusesMalformedHeads) {
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"", 400},
        {"GET /\r\n", 400},
        {"GET  / HTTP/1.1\r\n", 400},
        {"GET / HTTP/1.1 x\r\n", 400},
        {"G(T / HTTP/1.1\r\n", 400},
        {"GET x HTTP/1.1\r\n", 400},
        {"GET /%zz HTTP/1.1\r\n", 400},
        {"GET /a\x01 HTTP/1.1\r\n", 400},
        {"GET http://u@h/ HTTP/1.1\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n", 400},
        {"GET / HTTP/2.0\r\n", 505},
        {"GET / HTTP/1.10\r\n", 400},
        {"GET / FTP/1.1\r\n", 400},
    };
    // Each head must be refused. Only an unsupported major version (HTTP/2.0) gets 505, while the
    // malformed version HTTP/1.10 gets 400.
    for (const Case& c : cases) {
        auto r = parseRequestHead(c.head);
        ASSERT_TRUE(std::holds_alternative<badRequest>(r)) << c.head;
        EXPECT_EQ(std::get<badRequest>(r).status, c.status) << c.head;
    }
}

// Tokens are comma-separated and matched case-insensitively as whole tokens, so "closed" does not
// contain "close".
TEST(RequestParserTest, HasToken) {
    EXPECT_TRUE(hasToken("keep-alive, Close", "close"));
    EXPECT_FALSE(hasToken("closed", "close"));
    EXPECT_FALSE(hasToken("", "close"));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
