// A deliberately plain HTTP/1.1 client for the web server's tests: it sends
// exactly the bytes a test writes and reads one answer, so tests can speak
// malformed or hostile requests that a real client would never send.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "web/http_message.h"

namespace mivra::testing {

struct HttpReply {
    int status = 0;
    http::Headers headers;
    std::string body;

    std::string header(std::string_view name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpTestClient {
public:
    static constexpr std::chrono::milliseconds kTimeout{10'000};

    // `timeout`: the longest wait for each send and each read.
    explicit HttpTestClient(uint16_t port, std::chrono::milliseconds timeout = kTimeout) : timeout_(timeout) {
        auto s = net::ConnectLoopback(port);
        if (s) stream_ = std::move(s).value();
    }

    bool connected() const { return stream_ != nullptr; }

    bool sendRaw(std::string_view bytes) { return stream_ && stream_->SendAll(bytes, timeout_).ok(); }

    // Reads one answer; `headRequest` answers carry no body. Nothing when the
    // server closed or the answer is malformed.
    std::optional<HttpReply> read(bool headRequest = false) {
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) return std::nullopt;
        }
        HttpReply reply;
        std::string_view head(buf_.data(), end);
        if (head.substr(0, 9) != "HTTP/1.1 " || head.size() < 12) return std::nullopt;
        reply.status = std::stoi(std::string(head.substr(9, 3)));
        size_t pos = head.find("\r\n");
        while (pos != std::string_view::npos) {
            size_t next = head.find("\r\n", pos + 2);
            std::string_view line = head.substr(pos + 2, next == std::string_view::npos ? next : next - pos - 2);
            size_t colon = line.find(": ");
            if (colon != std::string_view::npos) {
                reply.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
            }
            pos = next;
        }
        buf_.erase(0, end + 4);
        bool noBody = headRequest || reply.status == 304 || reply.status == 204;
        std::string length = reply.header("Content-Length");
        if (noBody) return reply;
        if (length.empty()) {
            while (receive()) {
            }
            reply.body = std::move(buf_);
            buf_.clear();
            return reply;
        }
        size_t n = std::stoull(length);
        while (buf_.size() < n) {
            if (!receive()) return std::nullopt;
        }
        reply.body = buf_.substr(0, n);
        buf_.erase(0, n);
        return reply;
    }

    // True when the server ends the connection within `wait`; whatever it
    // still sends before that is read and dropped.
    bool closedWithin(std::chrono::milliseconds wait) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        char chunk[64 * 1024];
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            auto n = stream_->Receive(chunk, left);
            if (!n) return n.error().text != "timed out";
            if (*n == 0) return true;
        }
    }

private:
    bool receive() {
        char chunk[64 * 1024];
        auto n = stream_->Receive(chunk, timeout_);
        if (!n || *n == 0) return false;
        buf_.append(chunk, *n);
        return true;
    }

    std::chrono::milliseconds timeout_;
    std::unique_ptr<net::TcpStream> stream_;
    std::string buf_;
};

// One request on a fresh connection.
inline std::optional<HttpReply> httpExchange(uint16_t port, std::string_view request, bool headRequest = false) {
    HttpTestClient client(port);
    if (!client.sendRaw(request)) return std::nullopt;
    return client.read(headRequest);
}

}  // namespace mivra::testing
