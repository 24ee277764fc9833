#include "app/startup.h"

#include <fstream>
#include <system_error>

#include "app/app.h"
#include "core/embedded.h"
#include "core/update.h"
#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

std::string writeAsset(const fs::path& dir, const std::string& name) {
    auto data = EmbeddedFile("files/" + name);
    if (!data) return {};
    fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    out.close();
    if (!out) return {};
    std::error_code ec;
    fs::permissions(
        path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    return pathToUtf8(path);
}

IconPaths extractIcons(const fs::path& tempDir) {
    fs::path dir = tempDir / "Mivra";
    std::error_code ec;
    fs::create_directories(dir, ec);
    IconPaths paths;
    paths.tray = writeAsset(dir, "tray.ico");
    paths.app = writeAsset(dir, "app.ico");
    return paths;
}

int RunMain(platform::Backend& backend, const std::vector<std::string>& args, RecordingServices services) {
    // The restart helper of the self-update runs before the single-instance
    // check: the program it waits for still holds the marker.
    if (auto [handled, status] = RunRestartHelper(args); handled) return status ? 0 : 1;
    auto marker = backend.PrepareSingleInstance();
    if (!marker || !*marker) return 0;

    platform::UserFolders folders = backend.Folders();
    IconPaths icons = extractIcons(folders.temp);
    auto app = App::NewApp(backend, folders, icons.tray, icons.app, std::move(services));
    if (!app) return 1;
    if (!(*app)->Run()) return 1;
    return 0;
}

}  // namespace mivra
