#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise pull in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/socket.h"

namespace mivra::net {
namespace {

// Must run right after the failing call, before another Winsock call replaces the thread's last
// error.
Error wsaError(const char* call) { return Error{std::string(call) + " failed: " + std::to_string(WSAGetLastError())}; }

Status startWinsock() {
    // A function-local static is initialized once and thread-safely, so every later call sees the
    // first result, a failure included, without calling WSAStartup again.
    static int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) return Error{"WSAStartup failed: " + std::to_string(result)};
    return {};
}

// Owns a WSA event; a failed WSACreateEvent leaves WSA_INVALID_EVENT, which init reports and the
// destructor skips.
class handleEvent {
public:
    handleEvent() : h_(WSACreateEvent()) {}
    ~handleEvent() {
        if (h_ != WSA_INVALID_EVENT) WSACloseEvent(h_);
    }
    handleEvent(const handleEvent&) = delete;
    handleEvent& operator=(const handleEvent&) = delete;
    WSAEVENT get() const { return h_; }

private:
    WSAEVENT h_;
};

// Owns a socket and closes it unless release hands it on, so every early return in the callers
// closes whatever socket was made.
class socketHandle {
public:
    explicit socketHandle(SOCKET s) : s_(s) {}
    ~socketHandle() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    SOCKET get() const { return s_; }
    SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }

private:
    SOCKET s_;
};

// An answer's last part must not wait for the acknowledgement of its first
// (Nagle's rule), which a client delays by up to 200 ms. Failing to set it
// costs only that speed.
void sendAtOnce(SOCKET s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// The socket's readiness is waited for together with an event of our own, so
// that Interrupt wakes a waiting thread for certain: whether shutdown alone
// wakes a wait is not promised by Winsock.
class winsockStream : public TcpStream {
public:
    explicit winsockStream(SOCKET s) : s_(s) {}

    Status init() {
        if (socketEvent_.get() == WSA_INVALID_EVENT || stopEvent_.get() == WSA_INVALID_EVENT) {
            return wsaError("WSACreateEvent");
        }
        // Also makes the socket non-blocking.
        if (WSAEventSelect(s_.get(), socketEvent_.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            return wsaError("WSAEventSelect");
        }
        return {};
    }

    Result<size_t> Receive(std::span<char> buffer, milliseconds timeout) override {
        // recv takes an int length; capping it at 2^30 keeps the cast in range, and a larger
        // buffer just gets a partial read.
        int len = static_cast<int>(std::min<size_t>(buffer.size(), 1 << 30));
        for (;;) {
            int n = recv(s_.get(), buffer.data(), len, 0);
            // Zero means the peer closed the connection in an orderly way; a positive count may be
            // less than the buffer holds.
            if (n >= 0) return static_cast<size_t>(n);
            if (WSAGetLastError() != WSAEWOULDBLOCK) return wsaError("recv");
            if (Status st = wait(timeout); !st) return st.error();
        }
    }

    Status SendAll(std::string_view data, milliseconds stallTimeout) override {
        while (!data.empty()) {
            int len = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
            int n = send(s_.get(), data.data(), len, 0);
            if (n >= 0) {
                data.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) return wsaError("send");
            // stallTimeout limits each wait for room, not the whole send, so a peer that is slow
            // but keeps taking data never times out.
            if (Status st = wait(stallTimeout); !st) return st;
        }
        return {};
    }

    void Interrupt() override {
        WSASetEvent(stopEvent_.get());
        // Setting the event first makes sure a thread inside wait wakes; shutdown then ends both
        // directions, so later calls fail rather than block.
        shutdown(s_.get(), SD_BOTH);
    }

private:
    Status wait(milliseconds timeout) {
        WSAEVENT events[2] = {socketEvent_.get(), stopEvent_.get()};
        // Gives the index of the signalled event: 0 is the socket, 1 the stop event. The stop
        // event is never reset, so after Interrupt every later wait also reports "interrupted".
        DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(timeout.count()), FALSE);
        if (r == WSA_WAIT_TIMEOUT) return Error{"timed out"};
        if (r == WSA_WAIT_EVENT_0 + 1) return Error{"interrupted"};
        if (r != WSA_WAIT_EVENT_0) return wsaError("WSAWaitForMultipleEvents");
        WSANETWORKEVENTS happened;
        // Resets the socket's event; the next recv or send tells what happened.
        if (WSAEnumNetworkEvents(s_.get(), socketEvent_.get(), &happened) != 0) return wsaError("WSAEnumNetworkEvents");
        return {};
    }

    socketHandle s_;
    handleEvent socketEvent_;
    handleEvent stopEvent_;
};

// If init fails, the stream is destroyed and its socketHandle closes the socket with it.
Result<std::unique_ptr<TcpStream>> makeStream(SOCKET s) {
    auto stream = std::make_unique<winsockStream>(s);
    if (Status st = stream->init(); !st) return st.error();
    return std::unique_ptr<TcpStream>(std::move(stream));
}

class winsockListener : public TcpListener {
public:
    winsockListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}

    uint16_t Port() const override { return port_; }

    Result<std::unique_ptr<TcpStream>> Accept() override {
        for (;;) {
            // The listening socket never gets WSAEventSelect, so accept blocks until a client
            // connects.
            SOCKET s = accept(s_.get(), nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                // A client that gave up before being accepted is not our failure.
                if (WSAGetLastError() == WSAECONNRESET) continue;
                return wsaError("accept");
            }
            socketHandle owned(s);
            // Keeps the connection out of any child process this program starts.
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            sendAtOnce(s);
            return makeStream(owned.release());
        }
    }

private:
    socketHandle s_;
    uint16_t port_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

SOCKET newSocket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Result<std::unique_ptr<TcpListener>> ListenLoopback() {
    if (Status st = startWinsock(); !st) return st.error();
    socketHandle s(newSocket());
    if (s.get() == INVALID_SOCKET) return wsaError("WSASocket");
    // Port 0 lets the system choose a free port; getsockname then reads the chosen one back, say
    // 50123, which Port reports.
    sockaddr_in a = loopback(0);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return wsaError("bind");
    if (listen(s.get(), SOMAXCONN) != 0) return wsaError("listen");
    int len = sizeof a;
    if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return wsaError("getsockname");
    uint16_t port = ntohs(a.sin_port);
    return std::unique_ptr<TcpListener>(new winsockListener(s.release(), port));
}

Result<std::unique_ptr<TcpStream>> ConnectLoopback(uint16_t port) {
    if (Status st = startWinsock(); !st) return st.error();
    socketHandle s(newSocket());
    if (s.get() == INVALID_SOCKET) return wsaError("WSASocket");
    sockaddr_in a = loopback(port);
    // The socket is still blocking here, so connect waits for the outcome; makeStream then makes
    // it non-blocking.
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return wsaError("connect");
    return makeStream(s.release());
}

}  // namespace mivra::net
