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

// Makes `dir` (mode 0700) and the folders above it that are missing.
void makeFolders(const fs::path& dir) {
    fs::path at;
    for (const fs::path& part : dir) {
        at /= part;
        mkdir(at.c_str(), 0700);
    }
}

// "mivra-<uid>" in $TMPDIR or /tmp, which every account shares. An existing
// one is checked like a new one: another account may have made it first, or
// planted a link there.
std::optional<fs::path> sharedTmpFolder(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    fs::path base = nonEmpty(getenv("TMPDIR")).value_or("/tmp");
    if (!base.is_absolute()) base = "/tmp";
    fs::path dir = base / ("mivra-" + std::to_string(uid));
    mkdir(dir.c_str(), 0700);
    if (isPrivateFolder(dir, uid)) return dir;
    return std::nullopt;
}

// "mivra-run" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), which lies in the user's own home: no other account can make
// it first. Checked all the same.
std::optional<fs::path> cacheFolder(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    std::optional<fs::path> cache = nonEmpty(getenv("XDG_CACHE_HOME"));
    if (!cache || !cache->is_absolute()) {
        auto home = nonEmpty(getenv("HOME"));
        if (!home || !home->is_absolute()) return std::nullopt;
        cache = *home / ".cache";
    }
    fs::path dir = *cache / "mivra-run";
    makeFolders(dir);
    if (isPrivateFolder(dir, uid)) return dir;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> userRuntimeFolder(const std::function<const char*(const char*)>& getenv, unsigned uid) {
    if (auto runtime = nonEmpty(getenv("XDG_RUNTIME_DIR")); runtime && runtime->is_absolute()) {
        if (isPrivateFolder(*runtime, uid)) return runtime;
    }
    if (auto dir = sharedTmpFolder(getenv, uid)) return dir;
    // Another account took the name in /tmp first: that must not keep the
    // program from starting.
    return cacheFolder(getenv, uid);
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
