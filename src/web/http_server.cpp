#include "web/http_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "web/connection.h"
#include "web/socket.h"

namespace mivra::http {

struct HttpServer::state {
    Handler handler;
    serverTimeouts timeouts;
    std::unique_ptr<net::TcpListener> listener;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    std::mutex mu;  // guards open and running
    std::condition_variable allDone;
    std::set<net::TcpStream*> open;
    size_t running = 0;
};

namespace {

using state = HttpServer::state;

void runConnection(const std::shared_ptr<state>& s, std::unique_ptr<net::TcpStream> stream) {
    try {
        serveConnection(*stream, s->handler, s->timeouts);
    } catch (const std::exception&) {
        // A handler that failed ends only its own connection.
    }
    std::lock_guard lock(s->mu);
    s->open.erase(stream.get());
    stream.reset();
    --s->running;
    s->allDone.notify_all();
}

void startConnection(const std::shared_ptr<state>& s, std::unique_ptr<net::TcpStream> stream) {
    std::lock_guard lock(s->mu);
    net::TcpStream* raw = stream.get();
    try {
        std::thread([s, owned = std::move(stream)]() mutable { runConnection(s, std::move(owned)); }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to serve it: the stream closes unanswered
    }
    s->open.insert(raw);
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

void HttpServer::Serve(Handler handler) {
    state_->handler = std::move(handler);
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
    for (net::TcpStream* stream : state_->open) stream->Interrupt();
    state_->allDone.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace mivra::http
