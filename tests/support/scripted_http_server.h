// A scripted HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: each
// request is answered by a test's handler, which writes whatever raw bytes it
// likes (declared length or not, chunked, redirects, a stall), so the client's
// handling of each can be checked. One request per connection.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace mivra::testing {

using namespace std::chrono_literals;

// One request and the connection to answer it on.
class HttpExchange {
public:
    HttpExchange(std::string target, net::TcpStream& stream, std::string head = {})
        : target_(std::move(target)), head_(std::move(head)), stream_(stream) {}

    // The request target: "/path?query".
    const std::string& target() const { return target_; }
    // The request line and headers as received.
    const std::string& head() const { return head_; }

    // The request's body of its declared Content-Length (none without one),
    // the bytes that came with the head included.
    std::string body(std::chrono::milliseconds limit = 10s) {
        const size_t headEnd = head_.find("\r\n\r\n");
        if (headEnd == std::string::npos) return {};
        std::string lower = head_.substr(0, headEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return {};
        const size_t length = std::stoull(lower.substr(at + 17));
        std::string out = head_.substr(headEnd + 4);
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < length && std::chrono::steady_clock::now() < deadline) {
            auto n = stream_.Receive(buf, 100ms);
            if (n && *n == 0) break;
            if (!n && n.error().text != "timed out") break;
            if (n) out.append(buf, *n);
        }
        return out;
    }

    // False once the client has gone.
    bool send(std::string_view bytes) { return stream_.SendAll(bytes, 10s).ok(); }

    // Holds the connection open, sending nothing, until the client closes it
    // (or `limit` passes).
    void waitForClose(std::chrono::milliseconds limit = 20s) {
        char buf[256];
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto n = stream_.Receive(buf, 100ms);
            if (n && *n == 0) return;
            if (!n && n.error().text != "timed out") return;
        }
    }

private:
    std::string target_;
    std::string head_;
    net::TcpStream& stream_;
};

// A complete answer. Without a declared length the body ends when the
// connection closes.
inline std::string httpResponse(int status, std::string_view body, bool declareLength = true,
                                std::string_view extraHeaders = "") {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n";
    if (declareLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

// The head of a chunked answer, then one framed chunk each, then the end.
inline std::string chunkedHead(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
}
inline std::string chunk(std::string_view data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
}
inline std::string lastChunk() { return "0\r\n\r\n"; }

class ScriptedHttpServer {
public:
    using Handler = std::function<void(HttpExchange&)>;

    explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
        auto listener = net::ListenLoopback();
        if (!listener) return;
        listener_ = std::move(listener).value();
        port_ = listener_->Port();
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedHttpServer() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            for (net::TcpStream* s : open_) s->Interrupt();
        }
        if (acceptor_.joinable()) {
            (void)net::ConnectLoopback(port_);  // wakes Accept
            acceptor_.join();
        }
        for (std::thread& t : connections_) t.join();
    }

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool listening() const { return listener_ != nullptr; }
    uint16_t port() const { return port_; }
    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    // The targets requested so far, in order of arrival.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mu_);
        return targets_;
    }

private:
    void acceptLoop() {
        for (;;) {
            auto accepted = listener_->Accept();
            std::lock_guard lock(mu_);
            if (stopping_) return;
            if (!accepted) continue;
            std::shared_ptr<net::TcpStream> stream = std::move(accepted).value();
            open_.push_back(stream.get());
            connections_.emplace_back([this, stream] { serve(*stream); });
        }
    }

    void serve(net::TcpStream& stream) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto n = stream.Receive(buf, 10s);
            if (!n || *n == 0) break;
            head.append(buf, *n);
        }
        // "GET /target HTTP/1.1"
        size_t from = head.find(' ');
        size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
        if (to != std::string::npos) {
            HttpExchange exchange(head.substr(from + 1, to - from - 1), stream, head);
            {
                std::lock_guard lock(mu_);
                targets_.push_back(exchange.target());
            }
            handler_(exchange);
        }
        std::lock_guard lock(mu_);
        std::erase(open_, &stream);
    }

    Handler handler_;
    std::unique_ptr<net::TcpListener> listener_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mu_;
    bool stopping_ = false;
    std::vector<net::TcpStream*> open_;
    std::vector<std::thread> connections_;
    std::vector<std::string> targets_;
};

}  // namespace mivra::testing
