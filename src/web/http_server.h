// A small HTTP/1.1 server on the loopback interface. Every connection has a
// thread of its own, so a slow or stalled client never holds up another;
// time limits end connections that stay silent or stop reading. Any local
// process can connect, so the number of connections served at once is
// capped: beyond it the oldest connection waiting idly for a request is
// closed to make room, and when none is idle new clients wait their turn.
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
    milliseconds header{30'000};     // for a request's whole header once its first byte came
    milliseconds sendStall{60'000};  // a client that takes no bytes for this long is dropped
    size_t maxConnections = 64;      // served at once; a web window opens a handful
};

// Called on a connection's thread, concurrently with other connections.
using Handler = std::function<void(const Request&, Response&)>;

class HttpServer {
public:
    // Listens on 127.0.0.1 at a port the system chooses; clients wait in
    // the queue until Serve.
    static Result<std::unique_ptr<HttpServer>> Listen(serverTimeouts timeouts = {});

    // Starts answering with `handler` until the server is destroyed. Once only.
    void Serve(Handler handler);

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
