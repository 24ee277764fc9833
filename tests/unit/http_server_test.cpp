// The HTTP server's connections: persistence, malformed input, slow and
// silent clients, shutting down.
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/http_test_client.h"

namespace mivra::http {
namespace MIVRA_UNITY_ID {

using namespace std::chrono_literals;
using testing::httpExchange;
using testing::HttpTestClient;

// 8 MiB (8 << 20 bytes) of body. A client that asks for it and never reads leaves the server's
// send blocked.
const std::string kBig(8 << 20, 'x');

// Shared handler: /throw raises, /big answers with kBig, and any other path echoes back as method,
// space and path, which the tests compare bodies against.
void handler(const Request& req, Response& res) {
    if (req.path == "/throw") throw std::runtime_error("handler failed");
    res.setHeader("Content-Type", "text/plain");
    res.body.emplace_back(req.path == "/big" ? kBig : req.method + " " + req.path);
}

// SetUp starts each test with a server on default timeouts. A test needing other settings calls
// start again or assigns a new server, which destroys the old one.
class HttpServerTest : public ::testing::Test {
protected:
    // A failed ASSERT here returns only from start, not from the test; port is read once Serve has
    // begun.
    void start(serverTimeouts timeouts = {}) {
        auto s = HttpServer::Listen(timeouts);
        ASSERT_TRUE(s) << s.error().text;
        server = std::move(s).value();
        server->Serve(handler);
        port = server->Port();
    }
    void SetUp() override { start(); }

    std::unique_ptr<HttpServer> server;
    uint16_t port = 0;
};

TEST_F(HttpServerTest, KeepsConnectionsOpenAsHttpSays) {
    struct Case {
        std::string request;
        std::string connectionHeader;
        bool staysOpen;
    } cases[] = {
        {"GET /a HTTP/1.1\r\n\r\n", "", true},
        {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", "close", false},
        {"GET /a HTTP/1.0\r\n\r\n", "close", false},
        {"GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", true},
        {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "", true},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "close", false},
    };
    for (const Case& c : cases) {
        HttpTestClient client(port);
        ASSERT_TRUE(client.sendRaw(c.request));
        auto r = client.read();
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->status, 200) << c.request;
        EXPECT_EQ(r->header("Connection"), c.connectionHeader) << c.request;
        // A closing case must see the socket end; an open one must serve a second request on the
        // same connection.
        if (!c.staysOpen) {
            EXPECT_TRUE(client.closedWithin(5s)) << c.request;
            continue;
        }
        ASSERT_TRUE(client.sendRaw("GET /second HTTP/1.1\r\n\r\n")) << c.request;
        auto second = client.read();
        ASSERT_TRUE(second) << c.request;
        EXPECT_EQ(second->body, "GET /second") << c.request;
    }
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
    HttpTestClient client(port);
    // Three requests arrive in one send. The stray blank line before the third request, and its
    // bare LF line ends, must still parse.
    ASSERT_TRUE(client.sendRaw("GET /1 HTTP/1.1\r\n\r\nHEAD /2 HTTP/1.1\r\n\r\n\r\nGET /3 HTTP/1.1\n\n"));
    auto r1 = client.read();
    // The HEAD reply is read with read(true). It carries Content-Length 7, the length of "HEAD
    // /2", yet no body follows.
    auto r2 = client.read(true);
    auto r3 = client.read();
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1->body, "GET /1");
    EXPECT_EQ(r2->header("Content-Length"), "7");
    EXPECT_EQ(r2->body, "");
    EXPECT_EQ(r3->body, "GET /3");
    EXPECT_NE(r1->header("Date"), "");
}

// Each malformed request gets an error status, a plain-text body and Connection: close, then the
// socket closes. A bad request line, a bad percent escape or a non-numeric Content-Length give
// 400. An unknown version gives 505, and a 1100 KiB header gives 431.
TEST_F(HttpServerTest, RefusesMalformedRequestsAndCloses) {
    struct Case {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"NONSENSE\r\n\r\n", 400, "400 Bad Request\n"},
        {"GET /%zz HTTP/1.1\r\n\r\n", 400, "400 Bad Request\n"},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, "400 Bad Request\n"},
        {"GET / HTTP/2.0\r\n\r\n", 505, "505 HTTP Version Not Supported\n"},
        {"GET / HTTP/1.1\r\nX: " + std::string(1100 * 1024, 'a') + "\r\n\r\n", 431,
         "431 Request Header Fields Too Large\n"},
    };
    for (const Case& c : cases) {
        HttpTestClient client(port);
        client.sendRaw(c.request);  // the server may close before taking it all
        auto r = client.read();
        ASSERT_TRUE(r) << c.status;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(client.closedWithin(5s));
    }
}

TEST_F(HttpServerTest, HeadsAreCappedInBytesAndLines) {
    // Builds n distinct header lines of the form X-i: v.
    auto lines = [](size_t n) {
        std::string head;
        for (size_t i = 0; i < n; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
        return head;
    };
    // Let s be the size of start. The "within" case totals kMaxHeadBytes - 2 bytes including its
    // closing blank line, while the "beyond" case totals kMaxHeadBytes + 3. The byte cap is
    // therefore probed a few bytes either side of its edge.
    const std::string start = "GET /a HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"as many lines as allowed", start + lines(kMaxHeaderLines) + "\r\n", 200},
        {"one line more", start + lines(kMaxHeaderLines + 1) + "\r\n", 431},
        {"short lines, many",
         start +
             [] {
                 std::string many;
                 // 5000 header lines of five bytes each.
                 for (int i = 0; i < 5000; ++i) many += "a:1\r\n";
                 return many;
             }() +
             "\r\n",
         431},
        {"a head just within the bytes",
         start + "X: " + std::string(kMaxHeadBytes - start.size() - 9, 'a') + "\r\n\r\n", 200},
        {"a head just beyond them", start + "X: " + std::string(kMaxHeadBytes - start.size() - 4, 'a') + "\r\n\r\n",
         431},
        {"a request line beyond them", "GET /" + std::string(kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"an endless line", "GET /a HTTP/1.1\r\nX: " + std::string(4 * kMaxHeadBytes, 'a'), 431},
    };
    for (const Case& c : cases) {
        HttpTestClient client(port);
        client.sendRaw(c.request);  // the server may close before taking it all
        auto r = client.read();
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        // Only refused heads must end the connection.
        if (c.status != 200) {
            EXPECT_TRUE(client.closedWithin(5s)) << c.name;
        }
    }
}

// Serve's second callback sees only the request line, before any header. When it returns false
// after writing an error, that answer is sent and the connection closes without waiting for the
// head to end. The request handler never runs for that request.
TEST_F(HttpServerTest, ARequestLineTurnedAwayIsAnsweredBeforeItsHead) {
    auto s = HttpServer::Listen();
    ASSERT_TRUE(s);
    server = std::move(s).value();
    std::atomic<int> handled{0};
    server->Serve(
        [&](const Request&, Response& res) {
            ++handled;
            res.body.emplace_back("in");
        },
        [](const Request& line, Response& res) {
            if (line.path == "/in") return true;
            writeError(res, 404, "404 page not found");
            return false;
        });
    port = server->Port();
    // The head never ends, yet the answer comes and the connection closes.
    HttpTestClient refused(port);
    ASSERT_TRUE(refused.sendRaw("GET /out HTTP/1.1\r\nX: "));
    auto r = refused.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(refused.closedWithin(5s));
    // A bad request line is answered as early.
    HttpTestClient bad(port);
    ASSERT_TRUE(bad.sendRaw("GET /in HTTP/9.9\r\nX: "));
    auto badReply = bad.read();
    ASSERT_TRUE(badReply);
    EXPECT_EQ(badReply->status, 505);
    // A line the check lets through reaches the handler. handled staying at 1 shows that neither
    // turned-away request did.
    auto in = httpExchange(port, "GET /in HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->body, "in");
    EXPECT_EQ(handled, 1);
}

// An exception from the handler drops that one connection, and the server goes on accepting and
// serving new ones.
TEST_F(HttpServerTest, AFailingHandlerEndsOnlyItsConnection) {
    HttpTestClient client(port);
    ASSERT_TRUE(client.sendRaw("GET /throw HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.closedWithin(5s));
    auto r = httpExchange(port, "GET /after HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /after");
}

TEST_F(HttpServerTest, SlowClientsHoldUpNoOne) {
    std::vector<std::unique_ptr<HttpTestClient>> stalled;
    // Twenty clients leave a head half-sent, so the server is left waiting on their headers.
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<HttpTestClient>(port));
        stalled.back()->sendRaw("GET /half HTTP/1.1\r\nHo");
    }
    // These ask for 8 MB and never read it, so the server's sends block.
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<HttpTestClient>(port));
        stalled.back()->sendRaw("GET /big HTTP/1.1\r\n\r\n");
    }
    // Gives the stalled requests time to reach the server; the test is only
    // stronger for it, never decided by it.
    std::this_thread::sleep_for(200ms);
    // The quick request must be answered while all 24 stalled connections stay open.
    auto t0 = std::chrono::steady_clock::now();
    auto r = httpExchange(port, "GET /quick HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /quick");
    // Well inside the server's own limits (tens of seconds), after which it
    // would drop the stalled clients and serve this one anyway.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(HttpServerTest, TimeLimitsEndSilentAndSlowClients) {
    // Replaces the server with 300 ms limits. Three clients must each be closed well inside the 5
    // s wait: one that never sends, one whose head stops mid-line, and one idle after a full
    // exchange.
    start({.idle = 300ms, .header = 300ms, .sendStall = 300ms});
    HttpTestClient silent(port);
    HttpTestClient halfHeader(port);
    ASSERT_TRUE(halfHeader.sendRaw("GET / HTTP/1.1\r\nHo"));
    HttpTestClient idleAfterOne(port);
    ASSERT_TRUE(idleAfterOne.sendRaw("GET /one HTTP/1.1\r\n\r\n"));
    // The answer is read first, so this client sits idle after an answered request rather than
    // right after connecting.
    ASSERT_TRUE(idleAfterOne.read());
    EXPECT_TRUE(silent.closedWithin(5s));
    EXPECT_TRUE(halfHeader.closedWithin(5s));
    EXPECT_TRUE(idleAfterOne.closedWithin(5s));
}

TEST_F(HttpServerTest, IdleConnectionsMakeRoomBeyondTheCap) {
    start({.maxConnections = 4});
    // Far more silent clients than the cap: the oldest idle ones are closed,
    // and a real request still gets through.
    std::vector<std::unique_ptr<HttpTestClient>> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<HttpTestClient>(port));
    // The server takes the connections in the order they came, closing an
    // idle one for each: under Wine on a busy machine that alone has taken
    // over ten seconds, so the request may wait longer than the usual limit.
    HttpTestClient client(port, 60s);
    ASSERT_TRUE(client.sendRaw("GET /through HTTP/1.1\r\n\r\n"));
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /through");
    // The oldest silent client is expected to be among those closed to make room.
    EXPECT_TRUE(silent.front()->closedWithin(10s));
}

TEST_F(HttpServerTest, BusyConnectionsBeyondTheCapWaitTheirTurn) {
    std::mutex mu;
    std::condition_variable changed;
    // running counts the handlers currently blocked, most keeps its peak, and release lets them
    // all finish.
    int running = 0, most = 0;
    bool release = false;
    auto s = HttpServer::Listen({.maxConnections = 3});
    ASSERT_TRUE(s);
    server = std::move(s).value();
    // Each handler counts itself in, wakes the test, then blocks until release. The count of
    // running handlers therefore shows how many connections the server serves at once.
    server->Serve([&](const Request& req, Response& res) {
        std::unique_lock lock(mu);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        --running;
        res.body.emplace_back(req.path);
    });
    port = server->Port();
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            // Each client counts itself only if its own path comes back as the body.
            auto r = httpExchange(port, "GET /" + std::to_string(i) + " HTTP/1.1\r\nConnection: close\r\n\r\n");
            if (r && r->body == "/" + std::to_string(i)) ++answered;
        });
    }
    {
        std::unique_lock lock(mu);
        // The test waits until three handlers run together, then releases all of them. Eight
        // answers with a peak of three show that the other five waited for a slot instead of being
        // refused or run beyond the cap.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == 3; }));
        release = true;
        changed.notify_all();
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(most, 3);
}

// Bodies are read only where the limit allows, and a connection stays
// usable after one.
TEST_F(HttpServerTest, ReadsBodiesOnlyWithinTheLimitGiven) {
    auto s = HttpServer::Listen({.headStall = 300ms});
    ASSERT_TRUE(s);
    server = std::move(s).value();
    server->Serve(
        [](const Request& req, Response& res) {
            res.body.emplace_back(req.path + (req.bodyRead ? " read " + req.body : " unread"));
        },
        nullptr, [](const Request& head) -> uint64_t { return head.path == "/take" ? 10 : 0; });
    port = server->Port();
    struct Case {
        std::string request;
        std::string answer;
        bool staysOpen;
    } cases[] = {
        {"POST /take HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "/take read hello", true},
        {"POST /take HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", "/take read 0123456789", true},
        {"POST /take HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "/take unread", true},
        // Over the limit: skipped when small, else the connection ends unread.
        {"POST /take HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789A", "/take unread", true},
        {"POST /take HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n0123", "/take unread", false},
        {"POST /other HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "/other unread", true},
        {"POST /take HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "/take unread", false},
    };
    // On /take, a Content-Length of 5 or 10 is read. 11 exceeds the limit but is small, so it is
    // skipped and the connection kept, while 5,000,000 closes it unread. A chunked body is never
    // read and closes the connection, and /other's 5 bytes are skipped under its zero limit.
    for (const Case& c : cases) {
        HttpTestClient client(port);
        ASSERT_TRUE(client.sendRaw(c.request));
        auto r = client.read();
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->body, c.answer) << c.request;
        if (!c.staysOpen) {
            EXPECT_TRUE(client.closedWithin(5s)) << c.request;
            continue;
        }
        // A second request on the same connection shows that the skipped or read body left the
        // stream at the next request.
        ASSERT_TRUE(client.sendRaw("GET /second HTTP/1.1\r\n\r\n")) << c.request;
        auto second = client.read();
        ASSERT_TRUE(second) << c.request;
        EXPECT_EQ(second->body, "/second unread") << c.request;
    }
    // A body that stops coming is not waited for beyond a head's stall.
    HttpTestClient stalled(port);
    ASSERT_TRUE(stalled.sendRaw("POST /take HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123"));
    EXPECT_TRUE(stalled.closedWithin(5s));
}

// Five silent connections and one blocked on the 8 MiB reply must not hold up destruction: reset
// returns well inside 10 s, and every client then sees its socket closed.
TEST_F(HttpServerTest, StopsPromptlyWithConnectionsOpen) {
    std::vector<std::unique_ptr<HttpTestClient>> open;
    for (int i = 0; i < 5; ++i) open.push_back(std::make_unique<HttpTestClient>(port));
    open.push_back(std::make_unique<HttpTestClient>(port));
    open.back()->sendRaw("GET /big HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // far below the idle limit of a minute
    for (auto& client : open) EXPECT_TRUE(client->closedWithin(5s));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
