// TCP on the loopback interface, the only network the program's web server
// and its tests use. Each system's sockets live in a whole file chosen by the
// build (linux/net/socket.cpp, win32/net/socket.cpp); nothing of them shows
// here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.h"

namespace mivra::net {

using std::chrono::milliseconds;

// One connected stream. Receive and SendAll are called from one thread;
// Interrupt may be called from any other thread while they run.
class TcpStream {
public:
    virtual ~TcpStream() = default;

    // Waits at most `timeout` for data and returns what arrived, up to the
    // buffer's size; 0 means the peer closed its side. Waiting longer is the
    // error "timed out".
    virtual Result<size_t> Receive(std::span<char> buffer, milliseconds timeout) = 0;

    // Sends everything; fails with "timed out" when the peer takes nothing
    // for `stallTimeout`.
    virtual Status SendAll(std::string_view data, milliseconds stallTimeout) = 0;

    // Ends the connection in both directions and wakes a pending Receive or
    // SendAll; the stream itself stays valid until destroyed.
    virtual void Interrupt() = 0;
};

class TcpListener {
public:
    virtual ~TcpListener() = default;

    virtual uint16_t Port() const = 0;

    // Blocks until a client connects.
    virtual Result<std::unique_ptr<TcpStream>> Accept() = 0;
};

// Listens on 127.0.0.1 at a port the system chooses. Sockets are never
// inherited by child processes, so a running FFmpeg cannot keep the port.
Result<std::unique_ptr<TcpListener>> ListenLoopback();

// Connects to 127.0.0.1:port.
Result<std::unique_ptr<TcpStream>> ConnectLoopback(uint16_t port);

}  // namespace mivra::net
