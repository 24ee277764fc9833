/*
 * Loads the settings file into a Config once and writes the whole record back through a temporary
 * file that is then renamed over it. Get takes the shared lock and hands out a copy. Save goes
 * through Change, which edits, normalises and copies the record under the exclusive lock, then
 * writes that copy only after the lock is released, so readers wait on memory work and not on file
 * work. fileMu_ keeps two writers from sharing the single ".tmp" file at once.
 */
#include "core/config.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace mivra {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readWholeFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that went bad partway counts as no file, so partial text is never decoded.
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

Result<fs::path> configPath(const std::optional<fs::path>& userConfigDir) {
    if (!userConfigDir || userConfigDir->empty()) return Error{"configuration folder unknown"};
    return *userConfigDir / "Mivra" / "settings.json";
}

Result<std::unique_ptr<Config>> LoadConfig(const std::optional<fs::path>& userConfigDir) {
    auto path = configPath(userConfigDir);
    if (!path) return path.error();
    std::unique_ptr<Config> cfg(new Config(*path));
    // Without a readable file the defaults stay; normalize runs either way, so a loaded record
    // obeys the same rules a saved one does.
    if (auto text = readWholeFile(cfg->path_)) decodeSettings(*text, cfg->settings_);
    normalize(cfg->settings_);
    return cfg;
}

Settings Config::Get() const {
    std::shared_lock lock(mu_);
    return settings_;
}

Status Config::Save(const Settings& s) {
    return Change([&s](Settings& current) { current = s; }).written;
}

Config::Saved Config::Change(const std::function<void(Settings&)>& change) {
    Settings copy;
    {
        std::unique_lock lock(mu_);
        change(settings_);
        normalize(settings_);
        copy = settings_;
    }
    // The copy is written outside mu_, so Get calls go on while the file is written.
    return {copy, write(copy)};
}

Status Config::write(const Settings& copy) {
    std::lock_guard fileLock(fileMu_);
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return Error{"create folder: " + ec.message()};
    const std::string text = encodeSettings(copy);
    fs::path tmp = path_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error{"create settings.json.tmp failed"};
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return Error{"write settings.json.tmp failed"};
    }
    // The rename puts the new file in place in one step, so a failed write leaves the previous
    // settings.json untouched.
    fs::rename(tmp, path_, ec);
    if (ec) return Error{"rename settings.json.tmp: " + ec.message()};
    return {};
}

}  // namespace mivra
