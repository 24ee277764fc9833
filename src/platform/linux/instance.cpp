#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

class LockFileMarker : public InstanceMarker {
public:
    explicit LockFileMarker(int fd) : fd_(fd) {}
    ~LockFileMarker() override { close(fd_); }

private:
    int fd_;
};

// ":0.0" and "localhost:10" both become safe file-name parts.
std::string fileNamePart(const char* display) {
    std::string out;
    for (const char* p = display; p && *p; ++p) {
        char c = *p;
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    }
    return out.empty() ? "nodisplay" : out;
}

}  // namespace

fs::path instanceLockPath(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    std::string display = fileNamePart(getenv("DISPLAY"));
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return fs::path(runtime) / ("mivra-" + display + ".lock");
    const char* tmp = getenv("TMPDIR");
    fs::path dir = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    return dir / ("mivra-" + std::to_string(uid) + "-" + display + ".lock");
}

Result<std::unique_ptr<InstanceMarker>> lockInstance(const fs::path& lockPath) {
    // Close-on-exec, so that a program we start (a file manager, FFmpeg)
    // never keeps the lock alive after we have gone.
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{std::string("open lock file: ") + std::strerror(errno)};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return std::unique_ptr<InstanceMarker>();
        return Error{std::string("lock: ") + std::strerror(err)};
    }
    return std::unique_ptr<InstanceMarker>(new LockFileMarker(fd));
}

}  // namespace mivra::platform::linux_backend
