// A small HTTP/1.1 server on the loopback interface. Every connection has a
// thread of its own, so a slow or stalled client never holds up another;
// time limits end connections that stay silent or stop reading. Any local
// process can connect, so what one client can make the server hold is
// bounded: a request's head is capped in size and lines, and may be turned
// away on its request line alone, before any header is read. The number of
// connections served at once is capped too: beyond it the oldest connection
// waiting for the client (for a request, or for the rest of a head it began)
// is closed to make room, and when none waits new clients wait their turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "web/http_message.h"

namespace mivra::http {

using std::chrono::milliseconds;

struct serverTimeouts {
    milliseconds idle{60'000};       // waiting for the next request on an open connection
    milliseconds header{20'000};     // for a request's whole head once its first byte came
    milliseconds headStall{5'000};   // silence in the middle of a head
    milliseconds sendStall{60'000};  // a client that takes no bytes for this long is dropped
    size_t maxConnections = 64;      // served at once; a web window opens a handful
};

// Called on a connection's thread, concurrently with other connections.
using Handler = std::function<void(const Request&, Response&)>;

// Looks at a request as soon as its request line has arrived: `line` has
// the method, the target and the version (and the host of an absolute
// target) but no header fields. False turns the request away with the
// answer written into `res`; its connection closes without reading further.
using LineCheck = std::function<bool(const Request& line, Response& res)>;

// Looks at a request's head and gives the largest body the server reads
// for it; a body of that length or less reaches the handler in
// Request::body. Other bodies are never held: a small one is skipped, a
// larger one ends the connection after the answer.
using BodyLimit = std::function<uint64_t(const Request& head)>;

// A request head may hold this many bytes and header lines at most; a
// longer one is answered 431 and its connection closed.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;

class HttpServer {
public:
    // Listens on 127.0.0.1 at a port the system chooses; clients wait in
    // the queue until Serve.
    static Result<std::unique_ptr<HttpServer>> Listen(serverTimeouts timeouts = {});

    // Starts answering with `handler` until the server is destroyed, every
    // request first passing `check` when one is given and bodies read as
    // `bodyLimit` allows (none without it). Once only.
    void Serve(Handler handler, LineCheck check = nullptr, BodyLimit bodyLimit = nullptr);

    // Stops accepting, ends every open connection and waits for their threads.
    ~HttpServer();

    uint16_t Port() const { return port_; }

    struct state;  // shared with the connection threads, which may outlive the destructor's last line

private:
    HttpServer(std::shared_ptr<state> s, uint16_t port) : state_(std::move(s)), port_(port) {}

    std::shared_ptr<state> state_;
    uint16_t port_;
};

}  // namespace mivra::http
