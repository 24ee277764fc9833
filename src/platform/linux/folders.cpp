#include <string>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> nonEmpty(const char* value) {
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

}  // namespace

UserFolders userFoldersFromEnv(const std::function<const char*(const char*)>& getenv) {
    UserFolders f;
    f.home = nonEmpty(getenv("HOME"));
    f.config = nonEmpty(getenv("XDG_CONFIG_HOME"));
    if (!f.config && f.home) f.config = *f.home / ".config";
    f.localData = nonEmpty(getenv("XDG_DATA_HOME"));
    if (!f.localData && f.home) f.localData = *f.home / ".local" / "share";
    f.temp = nonEmpty(getenv("TMPDIR")).value_or("/tmp");
    return f;
}

}  // namespace mivra::platform::linux_backend
