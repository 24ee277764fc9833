// The program's side of the web windows: each window is shown by the web
// host process (web_host.h), started on demand from the program's own
// executable. What a page posts arrives on the host's reader thread and is
// handed to a worker thread of that window, which runs the bindings one at a
// time in arrival order; a binding that blocks (a file dialog) therefore
// holds up only its own window's calls. Whatever happens to the host, the
// program only sees its windows close.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/linux/linux_backend.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/web_host.h"

extern char** environ;

namespace mivra::platform::linux_backend {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long a new host may take to say it is ready.
constexpr int kReadyTimeoutMs = 20000;
// How long a host that was told to end may take to do so.
constexpr int kExitTimeoutMs = 5000;

std::string lineOf(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::chrono::milliseconds idlePeriod() {
    if (const char* v = std::getenv(kWebHostIdleVariable)) {
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        if (end != v && *end == 0 && ms >= 0) return std::chrono::milliseconds(ms);
    }
    return kWebHostIdleExit;
}

// The program's side of one window.
class RemoteWindow : public std::enable_shared_from_this<RemoteWindow> {
public:
    RemoteWindow(uint64_t id, std::shared_ptr<WebViewEvents> events) : id(id), events_(std::move(events)) {}

    const uint64_t id;

    void startWorker() {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

    // A message from the page for the worker.
    void post(std::string message) {
        std::lock_guard lock(mu_);
        if (gone_) return;
        messages_.push_back(std::move(message));
        wake_.notify_one();
    }

    // The window is gone. Messages not yet handled are dropped; their
    // promises died with the page.
    void markGone() {
        std::lock_guard lock(mu_);
        gone_ = true;
        messages_.clear();
        wake_.notify_one();
    }

    bool gone() {
        std::lock_guard lock(mu_);
        return gone_;
    }

    // UI thread: the user asked to close. Null once the window is gone.
    std::shared_ptr<WebViewEvents> eventsWhileOpen() {
        std::lock_guard lock(mu_);
        return gone_ ? nullptr : events_;
    }

private:
    void work() {
        std::shared_ptr<WebViewEvents> events;
        {
            std::lock_guard lock(mu_);
            events = events_;
        }
        for (;;) {
            std::string message;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return gone_ || !messages_.empty(); });
                if (gone_) break;
                message = std::move(messages_.front());
                messages_.pop_front();
            }
            events->OnMessage(message);
        }
        events->OnClosed();
        std::lock_guard lock(mu_);
        events_.reset();
    }

    std::shared_ptr<WebViewEvents> events_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::string> messages_;
    bool gone_ = false;
};

class Host;

// The host the next window goes to; null when none runs or the running one
// is ending. Process-wide: the program has one web host process for all its
// windows. Never destroyed: the host's threads may outlive main.
std::mutex& hostsMutex() {
    static auto* mu = new std::mutex;
    return *mu;
}
std::shared_ptr<Host>& currentHost() {
    static auto* host = new std::shared_ptr<Host>;
    return *host;
}
// A host is being started in the background (warmWebHost); under the
// hosts-lock. A window waits for it rather than starting another.
bool hostStarting = false;
std::condition_variable& hostStartEnded() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

class Host : public std::enable_shared_from_this<Host> {
public:
    Host(pid_t pid, UniqueFd socket) : pid_(pid), socket_(std::move(socket)) {}

    static Result<std::shared_ptr<Host>> start();

    pid_t pid() const { return pid_; }

    // Any thread; sent in call order by the writer thread, so a host that
    // stops reading holds up no caller.
    void send(const Json& message) {
        std::string line = lineOf(message);
        std::lock_guard lock(mu_);
        if (writerDone_) return;
        out_.push_back(std::move(line));
        wake_.notify_one();
    }

    // Hosts-lock held. False when the host is ending.
    bool add(const std::shared_ptr<RemoteWindow>& window) {
        std::lock_guard lock(mu_);
        if (ending_) return false;
        windows_[window->id] = window;
        return true;
    }

    // Hosts-lock held: a host without windows is told to end now.
    void retireUnlessShowing() {
        std::lock_guard lock(mu_);
        if (!windows_.empty() || ending_) return;
        ending_ = true;
        wake_.notify_one();
        if (currentHost().get() == this) currentHost().reset();
    }

    void run() {
        std::thread([self = shared_from_this()] { self->writeLoop(); }).detach();
        std::thread([self = shared_from_this()] { self->readLoop(); }).detach();
    }

private:
    void writeLoop() {
        for (;;) {
            std::string line;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return ending_ || !out_.empty(); });
                if (out_.empty()) break;  // ending, all said
                line = std::move(out_.front());
                out_.pop_front();
            }
            size_t done = 0;
            while (done < line.size()) {
                ssize_t n = ::send(socket_.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (done < line.size()) break;  // the host is gone; the reader sees it too
        }
        {
            std::lock_guard lock(mu_);
            writerDone_ = true;
            out_.clear();
        }
        // The host's signal to end, when it is still there.
        shutdown(socket_.get(), SHUT_WR);
    }

    void readLoop() {
        std::string pending;
        char buffer[65536];
        for (;;) {
            pollfd p{socket_.get(), POLLIN, 0};
            int rc = poll(&p, 1, pollTimeout());
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) {
                if (endingFor_ && Clock::now() >= *endingFor_) break;  // the host does not end: killed below
                retireIfIdle();
                continue;
            }
            ssize_t n = recv(socket_.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            takeMessages(pending, buffer, static_cast<size_t>(n), [this](const Json& m) { handle(m); });
        }
        finish();
    }

    // Until the idle period of a host without windows has passed, or the
    // ending host's deadline.
    int pollTimeout() {
        if (endingFor_) return remainingMs(*endingFor_);
        std::lock_guard lock(mu_);
        if (!windows_.empty()) return -1;
        return remainingMs(idleSince_ + idlePeriod());
    }

    static int remainingMs(Clock::time_point until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    // The host has had no window for the idle period: it is told to end
    // (its socket is closed for writing), and the next window starts a new one.
    void retireIfIdle() {
        std::lock_guard hosts(hostsMutex());
        std::lock_guard lock(mu_);
        if (!windows_.empty() || Clock::now() < idleSince_ + idlePeriod()) return;
        ending_ = true;
        wake_.notify_one();
        if (currentHost().get() == this) currentHost().reset();
        endingFor_ = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
    }

    void handle(const Json& m) {
        const std::string op = m.value("op", "");
        const uint64_t id = m.value("id", uint64_t{0});
        std::shared_ptr<RemoteWindow> window;
        {
            std::lock_guard lock(mu_);
            auto it = windows_.find(id);
            if (it == windows_.end()) return;
            window = it->second;
            if (op == "closed") {
                windows_.erase(it);
                if (windows_.empty()) idleSince_ = Clock::now();
            }
        }
        if (op == "message") {
            window->post(m.value("text", ""));
        } else if (op == "closeRequest") {
            invokeOnUiThread([window, self = shared_from_this()] {
                auto events = window->eventsWhileOpen();
                if (!events) return;
                self->send({{"op", events->OnCloseRequest() ? "destroy" : "beep"}, {"id", window->id}});
            });
        } else if (op == "closed") {
            window->markGone();
        }
    }

    // The host has ended (or crashed): its windows are closed for the
    // program, and its process is reaped.
    void finish() {
        std::map<uint64_t, std::shared_ptr<RemoteWindow>> windows;
        {
            std::lock_guard hosts(hostsMutex());
            if (currentHost().get() == this) currentHost().reset();
            std::lock_guard lock(mu_);
            ending_ = true;
            windows.swap(windows_);
            wake_.notify_one();
        }
        for (auto& [id, window] : windows) window->markGone();
        reap();
    }

    void reap() {
        auto deadline = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
        for (;;) {
            pid_t r = waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return;
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const pid_t pid_;
    UniqueFd socket_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::string> out_;
    bool ending_ = false;
    bool writerDone_ = false;
    std::map<uint64_t, std::shared_ptr<RemoteWindow>> windows_;
    Clock::time_point idleSince_ = Clock::now();
    std::optional<Clock::time_point> endingFor_;  // reader thread only
};

Error systemError(const char* what, int err) { return Error{std::string(what) + ": " + std::strerror(err)}; }

// Waits for the new host's first line: ready, or why it cannot show windows.
Status awaitReady(int fd) {
    std::string line;
    auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return Error{"web view not available: the web host did not start"};
        // One byte at a time: what follows the first line is the reader's.
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{"web view not available: the web host ended"};
        line += c;
    }
    Json m = Json::parse(line, nullptr, false);
    if (!m.is_object()) return Error{"web view not available: the web host is not one of ours"};
    if (m.value("op", Json()) == "failed") {
        Json error = m.value("error", Json());
        return Error{error.is_string() ? error.get<std::string>() : "web view not available"};
    }
    if (m.value("op", Json()) != "ready" || m.value("protocol", Json()) != kWebHostProtocol)
        return Error{"web view not available: the web host is not one of ours"};
    return {};
}

Result<std::shared_ptr<Host>> Host::start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return systemError("socketpair", errno);
    UniqueFd mine(fds[0]), theirs(fds[1]);
    // dup2 onto the same number would keep close-on-exec.
    if (theirs.get() == kWebHostFd) {
        int moved = fcntl(theirs.get(), F_DUPFD_CLOEXEC, kWebHostFd + 1);
        if (moved < 0) return systemError("fcntl", errno);
        theirs.reset(moved);
    }

    // Only the socket reaches the host: the copy made by dup2 does not close
    // on exec, everything else of the program either closes on exec or is
    // closed here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, theirs.get(), kWebHostFd);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kWebHostFd + 1);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The program's own file, even when an update has since put another
    // build at its path: the host is always this build.
    std::string exe = "/proc/self/exe";
    std::string name = "mivra";
    std::string argument = kWebHostArgument;
    std::string fd = std::to_string(kWebHostFd);
    char* argv[] = {name.data(), argument.data(), fd.data(), nullptr};
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return systemError("web view not available: cannot start the web host", rc);
    theirs.reset();

    if (auto ready = awaitReady(mine.get()); !ready) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return ready.error();
    }
    auto host = std::make_shared<Host>(pid, std::move(mine));
    host->run();
    return host;
}

class RemoteView : public WebView {
public:
    RemoteView(std::shared_ptr<Host> host, std::shared_ptr<RemoteWindow> window)
        : host_(std::move(host)), window_(std::move(window)) {}

    void Navigate(const std::string& url) override { send({{"op", "navigate"}, {"url", url}}); }
    void Eval(const std::string& script) override { send({{"op", "eval"}, {"script", script}}); }
    void Focus() override { send({{"op", "focus"}}); }
    void Close() override { send({{"op", "close"}}); }

private:
    void send(Json message) {
        if (window_->gone()) return;
        message["id"] = window_->id;
        host_->send(message);
    }

    std::shared_ptr<Host> host_;
    std::shared_ptr<RemoteWindow> window_;
};

}  // namespace

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events) {
    static std::atomic<uint64_t> nextId{1};  // unique across hosts, as the program's windows are
    auto window = std::make_shared<RemoteWindow>(nextId++, std::move(events));
    std::shared_ptr<Host> host;
    {
        std::unique_lock lock(hostsMutex());
        hostStartEnded().wait(lock, [] { return !hostStarting; });
        host = currentHost();
        if (!host || !host->add(window)) {
            auto started = Host::start();
            if (!started) return started.error();
            host = *started;
            currentHost() = host;
            host->add(window);
        }
        // Under the lock: the host cannot be retired between adding the
        // window and being asked for it.
        host->send({{"op", "create"},
                    {"id", window->id},
                    {"title", options.title},
                    {"width", options.width},
                    {"height", options.height},
                    {"fixed", options.fixed},
                    {"noMinMax", options.noMinMax},
                    {"icon", options.iconPath},
                    {"data", options.dataFolder.string()},
                    {"bridge", options.bridgeScript}});
    }
    window->startWorker();
    return std::unique_ptr<WebView>(new RemoteView(std::move(host), std::move(window)));
}

void warmWebHost(const std::filesystem::path& dataFolder) {
    {
        std::lock_guard lock(hostsMutex());
        if (currentHost() || hostStarting) return;
        hostStarting = true;
    }
    try {
        std::thread([data = dataFolder.string()] {
            auto started = Host::start();
            {
                std::lock_guard lock(hostsMutex());
                hostStarting = false;
                // Nothing else starts a host meanwhile: windows wait for this one.
                if (started) {
                    currentHost() = *started;
                    (*started)->send({{"op", "warm"}, {"data", data}});
                }
            }
            hostStartEnded().notify_all();
        }).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(hostsMutex());
            hostStarting = false;
        }
        hostStartEnded().notify_all();
    }
}

void releaseWebHost() {
    std::lock_guard lock(hostsMutex());
    if (std::shared_ptr<Host> host = currentHost()) host->retireUnlessShowing();
}

pid_t webHostProcess() {
    std::lock_guard lock(hostsMutex());
    return currentHost() ? currentHost()->pid() : 0;
}

}  // namespace mivra::platform::linux_backend
