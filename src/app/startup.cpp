#include "app/startup.h"

#include <fstream>
#include <random>
#include <system_error>

#include "app/app.h"
#include "core/embedded.h"
#include "core/ffmpeg.h"
#include "core/update.h"
#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

std::string writeAsset(const fs::path& dir, const std::string& name) {
    auto data = EmbeddedFile("files/" + name);
    if (!data) return {};
    fs::path path = dir / name;
    // Written under a fresh name and renamed into place: a link found at the
    // final name is replaced, never followed, and nobody reads half a file.
    std::random_device random;
    fs::path fresh;
    std::error_code ec;
    for (int attempt = 0; attempt < 16 && fresh.empty(); ++attempt) {
        fs::path candidate = dir / ("." + name + "-" + std::to_string(random()) + ".new");
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) fresh = candidate;
    }
    if (fresh.empty()) return {};
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    out.close();
    if (out) {
        fs::permissions(
            fresh, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
        fs::rename(fresh, path, ec);
        if (!ec) return pathToUtf8(path);
    }
    fs::remove(fresh, ec);
    return {};
}

IconPaths extractIcons(const fs::path& tempDir) {
    // Without a temporary folder of the user's own, no icon files.
    if (tempDir.empty()) return {};
    fs::path dir = tempDir / "Mivra";
    std::error_code ec;
    fs::create_directories(dir, ec);
    IconPaths paths;
    paths.tray = writeAsset(dir, "tray.ico");
    paths.app = writeAsset(dir, "app.ico");
    return paths;
}

int RunMain(platform::Backend& backend, const std::vector<std::string>& args, AppServices services) {
    // The restart helper of the self-update runs before the single-instance
    // check: the program it waits for still holds the marker.
    const UpdateSystem noSystem;
    if (auto [handled, status] = RunRestartHelper(services.update ? *services.update : noSystem, args); handled)
        return status ? 0 : 1;
    auto marker = backend.PrepareSingleInstance();
    // Only "another instance runs" is a quiet end; a marker that cannot be
    // made (a folder squatted by someone else, say) is a failed start.
    if (!marker) return 1;
    if (!*marker) return 0;

    // Held here as well, so that what a download still running has left is
    // removed once the loop has ended.
    if (!services.ffmpeg) services.ffmpeg = std::make_shared<FFmpegProvider>();
    const std::shared_ptr<FFmpegProvider> ffmpeg = services.ffmpeg;
    platform::UserFolders folders = backend.Folders();
    IconPaths icons = extractIcons(folders.temp);
    auto app = App::NewApp(backend, folders, icons.tray, icons.app, std::move(services));
    if (!app) return 1;
    const bool ran = (*app)->Run().ok();
    ffmpeg->RemoveDownloadLeftovers();
    return ran ? 0 : 1;
}

}  // namespace mivra
