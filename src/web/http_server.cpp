#include "web/http_server.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "web/connection.h"

namespace mivra::http {

struct HttpServer::state {
    Handler handler;
    LineCheck check;
    BodyLimit bodyLimit;
    serverTimeouts timeouts;
    std::unique_ptr<net::TcpListener> listener;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // One served connection; its thread owns the stream.
    struct slot {
        net::TcpStream* stream = nullptr;
        // Since when it waits for the client, for a request or the rest of
        // a head (steady clock, ms); 0 while a request is answered.
        std::atomic<int64_t> idleSince{0};
        bool evicted = false;  // under mu
    };

    std::mutex mu;                          // guards open and running
    std::condition_variable allDone;        // also: a slot came free
    std::list<std::shared_ptr<slot>> open;  // oldest first
    size_t running = 0;
};

namespace {

using state = HttpServer::state;

using slot = state::slot;

void runConnection(const std::shared_ptr<state>& s, const std::shared_ptr<slot>& conn,
                   std::unique_ptr<net::TcpStream> stream) {
    try {
        serveConnection(*stream, s->handler, s->check, s->bodyLimit, s->timeouts, &conn->idleSince);
    } catch (const std::exception&) {
        // A handler that failed ends only its own connection.
    }
    std::lock_guard lock(s->mu);
    s->open.remove(conn);
    stream.reset();
    --s->running;
    s->allDone.notify_all();
}

// Under s->mu: makes room for one more connection. The connection that has
// waited longest for its client is closed (a browser simply opens another),
// whether it waits for a request or for the rest of a head it began: a
// client that sent a byte and stalls must not hold a place any longer than
// a silent one. A connection counts as waiting only once its own thread
// found nothing to read for a moment: a client that has only just connected
// may not have sent its request yet. When none waits, the new client waits
// for one to finish or to fall idle.
void waitForRoom(const std::shared_ptr<state>& s, std::unique_lock<std::mutex>& lock) {
    constexpr int64_t kGraceMs = 50;
    while (s->running >= s->timeouts.maxConnections && !s->stopping) {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        std::shared_ptr<slot> oldest;
        for (const auto& conn : s->open) {
            const int64_t since = conn->idleSince;
            if (since != 0 && now - since >= kGraceMs && !conn->evicted && (!oldest || since < oldest->idleSince)) {
                oldest = conn;
            }
        }
        if (oldest) {
            oldest->evicted = true;
            oldest->stream->Interrupt();
        }
        s->allDone.wait_for(lock, std::chrono::milliseconds(20));
    }
}
void startConnection(const std::shared_ptr<state>& s, std::unique_ptr<net::TcpStream> stream) {
    std::unique_lock lock(s->mu);
    waitForRoom(s, lock);
    if (s->stopping) return;
    auto conn = std::make_shared<slot>();
    conn->stream = stream.get();
    try {
        std::thread([s, conn, owned = std::move(stream)]() mutable {
            runConnection(s, conn, std::move(owned));
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to serve it: the stream closes unanswered
    }
    s->open.push_back(std::move(conn));
    ++s->running;
}

void acceptLoop(const std::shared_ptr<state>& s) {
    for (;;) {
        auto stream = s->listener->Accept();
        if (s->stopping) return;
        if (!stream) {
            // Out of descriptors or memory, most likely: give the system a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        startConnection(s, std::move(stream).value());
    }
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(serverTimeouts timeouts) {
    auto listener = net::ListenLoopback();
    if (!listener) return listener.error();
    auto s = std::make_shared<state>();
    s->timeouts = timeouts;
    s->listener = std::move(listener).value();
    uint16_t port = s->listener->Port();
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(s), port));
}

void HttpServer::Serve(Handler handler, LineCheck check, BodyLimit bodyLimit) {
    state_->handler = std::move(handler);
    state_->check = std::move(check);
    state_->bodyLimit = std::move(bodyLimit);
    state_->acceptor = std::thread([s = state_] { acceptLoop(s); });
}

HttpServer::~HttpServer() {
    state_->stopping = true;
    if (state_->acceptor.joinable()) {
        // Accept only returns for a client, so become one.
        auto wake = net::ConnectLoopback(port_);
        state_->acceptor.join();
    }
    std::unique_lock lock(state_->mu);
    for (const auto& conn : state_->open) conn->stream->Interrupt();
    state_->allDone.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace mivra::http
