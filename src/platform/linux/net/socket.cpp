/*
 * TCP over the IPv4 loopback address only. ListenLoopback binds to port 0 and reads back the port
 * the kernel picked; Accept hands out streams that are non-blocking, close-on-exec and without
 * Nagle's delay. ConnectLoopback connects while blocking, then switches to non-blocking. Each
 * stream call tries the system call first and, on EAGAIN, polls for up to its timeout before
 * trying again.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace mivra::net {
namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
Error sysError(const char* call) { return Error{std::string(call) + ": " + std::strerror(errno)}; }

// Waits for `events` on fd; false when the time ran out.
Result<bool> waitFor(int fd, short events, milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        // After EINTR the poll restarts with the full timeout. An error or hang-up on the socket
        // also counts as ready; the following recv or send then reports it.
        int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return sysError("poll");
    }
}

// An answer's last part must not wait for the acknowledgement of its first
// (Nagle's rule), which a client delays by tens of milliseconds. Failing to
// set it costs only that speed.
void sendAtOnce(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Owns one descriptor and closes it on destruction; -1 means none. Error returns in the setup
// functions close the socket through it.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor no longer closes the descriptor now owned elsewhere.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class posixStream : public TcpStream {
public:
    explicit posixStream(int fd) : fd_(fd) {}

    Result<size_t> Receive(std::span<char> buffer, milliseconds timeout) override {
        for (;;) {
            // A return of 0 means the peer closed its side; any positive count may be less than
            // the buffer holds.
            ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return sysError("recv");
            auto ready = waitFor(fd_.get(), POLLIN, timeout);
            if (!ready) return ready.error();
            if (!*ready) return Error{"timed out"};
        }
    }

    // The timeout applies to each wait for room to send, not to the whole send, so a slow but
    // steady reader never makes it time out.
    Status SendAll(std::string_view data, milliseconds stallTimeout) override {
        while (!data.empty()) {
            // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a SIGPIPE that would
            // end the process.
            ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                data.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return sysError("send");
            auto ready = waitFor(fd_.get(), POLLOUT, stallTimeout);
            if (!ready) return ready.error();
            if (!*ready) return Error{"timed out"};
        }
        return {};
    }

    // Shutting down, rather than closing, wakes a thread waiting in poll on this socket while
    // keeping the descriptor number in use until the stream is destroyed.
    void Interrupt() override { ::shutdown(fd_.get(), SHUT_RDWR); }

private:
    Fd fd_;
};

class posixListener : public TcpListener {
public:
    posixListener(int fd, uint16_t port) : fd_(fd), port_(port) {}

    uint16_t Port() const override { return port_; }

    Result<std::unique_ptr<TcpStream>> Accept() override {
        for (;;) {
            // The listening socket itself is blocking, so this waits for a client; the new socket
            // gets its flags atomically.
            int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                sendAtOnce(fd);
                return std::unique_ptr<TcpStream>(new posixStream(fd));
            }
            // A client that gave up before being accepted is not our failure.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            return sysError("accept");
        }
    }

private:
    Fd fd_;
    uint16_t port_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

Result<std::unique_ptr<TcpListener>> ListenLoopback() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return sysError("socket");
    sockaddr_in a = loopback(0);
    // Port 0 lets the kernel choose a free port, which getsockname below reads back.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return sysError("bind");
    if (::listen(fd.get(), SOMAXCONN) != 0) return sysError("listen");
    socklen_t len = sizeof a;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return sysError("getsockname");
    uint16_t port = ntohs(a.sin_port);
    return std::unique_ptr<TcpListener>(new posixListener(fd.release(), port));
}

Result<std::unique_ptr<TcpStream>> ConnectLoopback(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return sysError("socket");
    sockaddr_in a = loopback(port);
    // No timeout: the socket is still blocking here, and only afterwards becomes non-blocking so
    // later calls go through poll.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return sysError("connect");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return sysError("fcntl");
    return std::unique_ptr<TcpStream>(new posixStream(fd.release()));
}

}  // namespace mivra::net
