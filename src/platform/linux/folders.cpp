#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> nonEmpty(const char* value) {
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// A folder that is no link, belongs to uid and that nobody else may write
// into, read, or plant names in.
bool isPrivateFolder(const fs::path& dir, unsigned uid) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> userRuntimeFolder(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    if (auto runtime = nonEmpty(getenv("XDG_RUNTIME_DIR")); runtime && runtime->is_absolute()) {
        if (isPrivateFolder(*runtime, uid)) return runtime;
    }
    fs::path base = nonEmpty(getenv("TMPDIR")).value_or("/tmp");
    if (!base.is_absolute()) base = "/tmp";
    fs::path dir = base / ("mivra-" + std::to_string(uid));
    // An existing one is checked like a new one: another account may have
    // made it first, or planted a link there.
    mkdir(dir.c_str(), 0700);
    if (isPrivateFolder(dir, uid)) return dir;
    return std::nullopt;
}

fs::path userTempFolder(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    if (auto dir = userRuntimeFolder(getenv, uid)) return *dir;
    fs::path base = nonEmpty(getenv("TMPDIR")).value_or("/tmp");
    if (!base.is_absolute()) base = "/tmp";
    std::string pattern = (base / ("mivra-" + std::to_string(uid) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

UserFolders userFoldersFromEnv(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    UserFolders f;
    f.home = nonEmpty(getenv("HOME"));
    f.config = nonEmpty(getenv("XDG_CONFIG_HOME"));
    if (!f.config && f.home) f.config = *f.home / ".config";
    f.localData = nonEmpty(getenv("XDG_DATA_HOME"));
    if (!f.localData && f.home) f.localData = *f.home / ".local" / "share";
    f.temp = userTempFolder(getenv, uid);
    return f;
}

}  // namespace mivra::platform::linux_backend
