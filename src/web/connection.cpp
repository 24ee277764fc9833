#include "web/connection.h"

#include <algorithm>
#include <charconv>

#include "web/http_date.h"
#include "web/request_parser.h"

namespace mivra::http {
namespace {

using clock = std::chrono::steady_clock;

constexpr uint64_t kMaxDiscardedBody = 1 << 20;
constexpr size_t kChunk = 64 * 1024;

enum class readOutcome { ok, closed, tooLarge, bad, turnedAway };

int64_t nowMs() { return std::chrono::duration_cast<milliseconds>(clock::now().time_since_epoch()).count(); }

bool hasNoBody(int status) { return status == 304 || status == 204 || status < 200; }

class connection {
public:
    connection(net::TcpStream& stream, const Handler& handler, const LineCheck& check, const BodyLimit& bodyLimit,
               const serverTimeouts& timeouts, std::atomic<int64_t>* idleSince)
        : stream_(stream),
          handler_(handler),
          check_(check),
          bodyLimit_(bodyLimit),
          timeouts_(timeouts),
          idleSince_(idleSince) {}

    void run() {
        for (;;) {
            std::string head;
            Response early;
            switch (readHead(head, early)) {
                case readOutcome::ok:
                    break;
                case readOutcome::closed:
                    return;
                case readOutcome::tooLarge:
                    return sendError(431, "431 Request Header Fields Too Large");
                case readOutcome::bad:
                case readOutcome::turnedAway:
                    send(false, 1, early, false);
                    return;
            }
            auto parsed = parseRequestHead(head);
            if (auto* bad = std::get_if<badRequest>(&parsed)) return sendError(bad->status, bad->text);
            if (!serveOne(std::get<Request>(parsed))) return;
        }
    }

private:
    // Receives into pending_, waiting at most until `deadline`; false when
    // the client closed, failed or missed it.
    bool receiveMore(clock::time_point deadline) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return false;
        char buf[16 * 1024];
        auto n = stream_.Receive(buf, left);
        if (!n || *n == 0) return false;
        pending_.append(buf, *n);
        return true;
    }

    void markWaiting(bool waiting) {
        if (idleSince_) *idleSince_ = waiting ? nowMs() : 0;
    }

    // Reads one request head into `head` (everything before its blank
    // line). The request line is judged as soon as it is complete, so a
    // request turned away costs no more than its first line; the rest is
    // held to kMaxHeadBytes and kMaxHeaderLines, and each line is looked at
    // once however the head arrives. `early` receives the answer to a
    // request that is refused before its head is complete.
    readOutcome readHead(std::string& head, Response& early) {
        const auto idleDeadline = clock::now() + timeouts_.idle;
        clock::time_point headDeadline{};
        bool started = false, lineChecked = false;
        size_t scanned = 0, lines = 0;
        for (;;) {
            if (!started) {
                // Blank lines before a request are allowed and ignored.
                size_t skip = pending_.find_first_not_of("\r\n");
                pending_.erase(0, skip == std::string::npos ? pending_.size() : skip);
                if (!pending_.empty()) {
                    started = true;
                    headDeadline = clock::now() + timeouts_.header;
                }
            }
            for (size_t nl; started && (nl = pending_.find('\n', scanned)) != std::string::npos;) {
                std::string_view line(pending_.data() + scanned, nl - scanned);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (nl + 1 > kMaxHeadBytes) return readOutcome::tooLarge;
                if (!lineChecked) {
                    lineChecked = true;
                    if (readOutcome o = checkLine(line, early); o != readOutcome::ok) return o;
                } else if (line.empty()) {
                    head = pending_.substr(0, scanned);
                    pending_.erase(0, nl + 1);
                    markWaiting(false);
                    return readOutcome::ok;
                } else if (++lines > kMaxHeaderLines) {
                    return readOutcome::tooLarge;
                }
                scanned = nl + 1;
            }
            if (pending_.size() > kMaxHeadBytes) return readOutcome::tooLarge;
            // A client that has begun a head and falls silent gets only a
            // short while before it is dropped; until then it may be closed
            // to make room, as a silent one may.
            markWaiting(true);
            auto deadline = started ? std::min(headDeadline, clock::now() + timeouts_.headStall) : idleDeadline;
            if (!receiveMore(deadline)) return readOutcome::closed;
        }
    }

    readOutcome checkLine(std::string_view line, Response& early) const {
        auto parsed = parseRequestLine(line);
        if (auto* bad = std::get_if<badRequest>(&parsed)) {
            writeError(early, bad->status, bad->text);
            return readOutcome::bad;
        }
        if (check_ && !check_(std::get<Request>(parsed), early)) return readOutcome::turnedAway;
        return readOutcome::ok;
    }

    // Reads and drops a request body of known length; false when it cannot.
    // What arrives is dropped as it comes, so the body is never held whole.
    bool discardBody(uint64_t length) {
        auto deadline = clock::now() + timeouts_.header;
        for (;;) {
            const size_t drop = static_cast<size_t>(std::min<uint64_t>(length, pending_.size()));
            pending_.erase(0, drop);
            length -= drop;
            if (length == 0) return true;
            if (!receiveMore(deadline)) return false;
        }
    }

    // Reads a body of `length` bytes into `out`; false when the client
    // closes or stays silent longer than a head may.
    bool readBody(uint64_t length, std::string& out) {
        out.reserve(static_cast<size_t>(length));
        for (;;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(length - out.size(), pending_.size()));
            out.append(pending_, 0, take);
            pending_.erase(0, take);
            if (out.size() == length) return true;
            if (!receiveMore(clock::now() + timeouts_.headStall)) return false;
        }
    }

    bool serveOne(Request& req) {
        bool keepAlive = req.minorVersion >= 1 ? !hasToken(req.header("Connection"), "close")
                                               : hasToken(req.header("Connection"), "keep-alive");
        uint64_t bodyLength = 0;
        std::string cl = req.header("Content-Length");
        if (!cl.empty()) {
            auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), bodyLength);
            if (ec != std::errc() || end != cl.data() + cl.size()) {
                sendError(400, "400 Bad Request");
                return false;
            }
        }
        // A body this server has no use for is skipped when small; otherwise
        // the connection ends after the answer.
        const bool chunked = !req.header("Transfer-Encoding").empty();
        if (bodyLength > 0 && !chunked && bodyLimit_ && bodyLength <= bodyLimit_(req)) {
            if (!readBody(bodyLength, req.body)) return false;
            req.bodyRead = true;
            bodyLength = 0;
        }
        if (chunked || bodyLength > kMaxDiscardedBody) keepAlive = false;
        Response res;
        handler_(req, res);
        if (!send(req.method == "HEAD", req.minorVersion, res, keepAlive)) return false;
        return keepAlive && discardBody(bodyLength);
    }

    void sendError(int status, std::string_view text) {
        Response res;
        writeError(res, status, text);
        send(false, 1, res, false);
    }

    std::string headText(int minorVersion, const Response& res, bool keepAlive) const {
        Headers headers = res.headers;
        headers["Date"] = formatHttpDate(std::chrono::system_clock::now());
        if (hasNoBody(res.status)) {
            headers.erase("Content-Length");
        } else {
            headers["Content-Length"] = std::to_string(res.bodySize());
        }
        if (!keepAlive) {
            headers["Connection"] = "close";
        } else if (minorVersion == 0) {
            headers["Connection"] = "keep-alive";
        }
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(statusText(res.status)) + "\r\n";
        for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
        return out + "\r\n";
    }

    // Head and body leave through one buffer, so an answer that fits it goes
    // out in a single write: an answer split into a small head and its body
    // made the body wait for the client's delayed acknowledgement of the head.
    bool send(bool headOnly, int minorVersion, const Response& res, bool keepAlive) {
        std::string out = headText(minorVersion, res, keepAlive);
        if (!headOnly && !hasNoBody(res.status)) {
            for (const BodyPart& part : res.body) {
                if (auto* text = std::get_if<std::string>(&part)) {
                    out += *text;
                } else if (!appendSlice(std::get<FileSlice>(part), out)) {
                    return false;
                }
            }
        }
        return out.empty() || static_cast<bool>(stream_.SendAll(out, timeouts_.sendStall));
    }

    // Reads the slice into `out`, sending whenever it holds a chunk or more.
    bool appendSlice(const FileSlice& slice, std::string& out) {
        for (uint64_t done = 0; done < slice.length;) {
            if (out.size() >= kChunk) {
                if (!stream_.SendAll(out, timeouts_.sendStall)) return false;
                out.clear();
            }
            size_t at = out.size();
            size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk - at, slice.length - done));
            out.resize(at + want);
            auto n = slice.source->ReadAt(slice.offset + done, std::span<char>(out.data() + at, want));
            // A file that shrank after its size was announced cannot be
            // finished; ending the connection tells the client.
            if (!n || *n == 0) return false;
            out.resize(at + *n);
            done += *n;
        }
        return true;
    }

    net::TcpStream& stream_;
    const Handler& handler_;
    const LineCheck& check_;
    const BodyLimit& bodyLimit_;
    const serverTimeouts& timeouts_;
    std::atomic<int64_t>* idleSince_;
    std::string pending_;
};

}  // namespace

void serveConnection(net::TcpStream& stream, const Handler& handler, const LineCheck& check, const BodyLimit& bodyLimit,
                     const serverTimeouts& timeouts, std::atomic<int64_t>* idleSince) {
    connection(stream, handler, check, bodyLimit, timeouts, idleSince).run();
}

}  // namespace mivra::http
