#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/piped_process.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace mivra::platform {

namespace {

using linux_backend::UniqueFd;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close on exec; the child gets its end through dup2, which clears
// the flag on the copy only, so no other child started meanwhile inherits it.
bool makePipe(Pipe& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

Error systemError(const char* what, int err) { return Error{std::string(what) + ": " + std::strerror(err)}; }

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, whose default action
// ends the whole program. The signal is held back on this thread for the
// write and a SIGPIPE that the write raised is taken off again, so a child
// that died early costs only a failed write.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeGuard() {
        if (raised_ && !alreadyPending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void brokenPipe() { raised_ = true; }

private:
    sigset_t old_;
    bool alreadyPending_ = false;
    bool raised_ = false;
};

class FdSource final : public PipeSource {
public:
    explicit FdSource(UniqueFd fd) : fd_(std::move(fd)) {}

    size_t Read(char* buffer, size_t size) override {
        while (true) {
            ssize_t n = read(fd_.get(), buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }

private:
    UniqueFd fd_;
};

class PosixChild final : public ChildHandle {
public:
    PosixChild(pid_t pid, UniqueFd stdinWrite) : pid_(pid), stdin_(std::move(stdinWrite)) {}

    bool WriteStdin(std::string_view bytes) override {
        if (!stdin_) return false;
        SigpipeGuard guard;
        while (!bytes.empty()) {
            ssize_t n = write(stdin_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (errno == EPIPE) guard.brokenPipe();
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void CloseStdin() override { stdin_.reset(); }

    // The child is first waited for without being reaped: until it is, its
    // ID cannot pass to another process, so a Kill meanwhile cannot hit a
    // stranger. Reaping and the mark that Kill checks happen under one lock.
    int WaitForExit() override {
        siginfo_t info{};
        int r;
        do {
            r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        std::lock_guard lock(reapMu_);
        int status = 0;
        pid_t reaped;
        do {
            reaped = waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        reaped_ = true;
        return reaped == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill() override {
        std::lock_guard lock(reapMu_);
        if (!reaped_) kill(pid_, SIGKILL);
    }

private:
    pid_t pid_;
    UniqueFd stdin_;
    std::mutex reapMu_;
    bool reaped_ = false;
};

std::unique_ptr<PipeSource> sourceOf(UniqueFd fd) { return fd ? std::make_unique<FdSource>(std::move(fd)) : nullptr; }

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// The child's standard stream `target` becomes the pipe end, or the null
// device when there is none.
int connectStream(posix_spawn_file_actions_t* actions, int target, const UniqueFd& end, int nullMode) {
    if (end) return posix_spawn_file_actions_adddup2(actions, end.get(), target);
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null", nullMode, 0);
}

}  // namespace

Result<std::unique_ptr<Process>> StartProcess(const Command& command, ProcessStreams streams) {
    // The program is found here rather than by posix_spawnp or execvp, which
    // hand a file without a recognised format to /bin/sh.
    const std::string path = FindOnSearchPath(command.program);
    if (path.empty()) return Error{"program not found"};

    Pipe in, out, err;
    if (streams.stdinPipe && !makePipe(in)) return systemError("pipe", errno);
    if (streams.onStdout && !makePipe(out)) return systemError("pipe", errno);
    if (streams.onStderr && !makePipe(err)) return systemError("pipe", errno);

    SpawnActions actions;
    int rc = connectStream(actions.get(), STDIN_FILENO, in.read, O_RDONLY);
    if (rc == 0) rc = connectStream(actions.get(), STDOUT_FILENO, out.write, O_WRONLY);
    if (rc == 0) rc = connectStream(actions.get(), STDERR_FILENO, err.write, O_WRONLY);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Descriptors that other parts of the program opened without
    // close-on-exec stay out of the child as well.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif
    if (rc != 0) return systemError("posix_spawn_file_actions", rc);

    // The child starts with every signal at its default and none blocked,
    // whatever this thread has ignored or masked.
    SpawnAttributes attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStore;
    argStore.reserve(command.args.size() + 1);
    argStore.push_back(command.program);
    for (const std::string& a : command.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return systemError("cannot start program", rc);

    // The child's ends belong to the child now.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    return MakePipedProcess(std::make_unique<PosixChild>(pid, std::move(in.write)), sourceOf(std::move(out.read)),
                            sourceOf(std::move(err.read)), streams);
}

std::string FindOnSearchPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        if (!isExecutableFile(name)) return {};
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(name, ec);
        return ec ? std::string() : absolute.string();
    }
    std::string searchPath;
    if (const char* p = getenv("PATH")) {
        searchPath = p;
    } else {
        size_t n = confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            searchPath.resize(n);
            confstr(_CS_PATH, searchPath.data(), n);
            searchPath.resize(n - 1);
        }
    }
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string dir = searchPath.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry names a place relative to wherever the
        // program was started (an empty one, the current folder): a program
        // found there is whatever that folder holds, so only absolute
        // entries count.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

std::filesystem::path ExecutablePath() {
    std::vector<char> buffer(4096);
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace mivra::platform
