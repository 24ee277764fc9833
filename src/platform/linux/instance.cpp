#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/linux/linux_backend.h"
#include "platform/linux/unique_fd.h"

namespace mivra::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

class LockFileMarker : public InstanceMarker {
public:
    explicit LockFileMarker(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// "localhost:10" becomes a safe file-name part.
std::string fileNamePart(const std::string& display) {
    std::string out;
    for (char c : display) {
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    }
    return out.empty() ? "nodisplay" : out;
}

}  // namespace

std::string normalizedDisplay(const char* display) {
    // [host]:number[.screen]; the screen does not change the server.
    std::string text = display ? display : "";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return {};
    std::string host = text.substr(0, colon), rest = text.substr(colon + 1);
    std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    // "unix:N" is the local socket, as ":N" is.
    if (host == "unix") host.clear();
    return host + ":" + number;
}

Result<fs::path> instanceLockPath(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    auto dir = userRuntimeFolder(getenv, uid);
    if (!dir) return Error{"no private folder for the instance lock"};
    return *dir / ("mivra-" + fileNamePart(normalizedDisplay(getenv("DISPLAY"))) + ".lock");
}

Result<std::unique_ptr<InstanceMarker>> lockInstance(const fs::path& lockPath) {
    // Close-on-exec, so that a program we start (a file manager, FFmpeg)
    // never keeps the lock alive after we have gone.
    UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Error{std::string("open lock file: ") + std::strerror(errno)};
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceMarker>();
        return Error{std::string("lock: ") + std::strerror(errno)};
    }
    return std::unique_ptr<InstanceMarker>(new LockFileMarker(std::move(fd)));
}

}  // namespace mivra::platform::linux_backend
