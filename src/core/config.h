// The settings store: one Settings record behind a reader/writer lock, loaded
// once at start and written back whole on every save.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/result.h"
#include "core/settings.h"

namespace mivra {

class Config {
public:
    // A copy of the current record; callers may change it freely.
    Settings Get() const;

    // Makes `s` (normalised) the current record, then writes the file. The
    // record in memory changes even when writing fails.
    Status Save(const Settings& s);

    // What a change stored: the normalised record, and whether the file
    // took it too.
    struct Saved {
        Settings settings;
        Status written;
    };
    // Lets `change` edit the current record under the lock, normalises the
    // result, keeps it and writes the file, like Save. Callers that apply
    // the settings elsewhere use the record returned, which is the one kept.
    Saved Change(const std::function<void(Settings&)>& change);

    const std::filesystem::path& path() const { return path_; }

private:
    friend Result<std::unique_ptr<Config>> LoadConfig(const std::optional<std::filesystem::path>&);
    explicit Config(std::filesystem::path path) : path_(std::move(path)) {}
    Status write(const Settings& s);

    mutable std::shared_mutex mu_;
    Settings settings_;
    const std::filesystem::path path_;
    std::mutex fileMu_;  // the file steps of two saves share one temporary file
};

// The settings file inside the user's roaming configuration folder; an error
// when that folder is unknown.
Result<std::filesystem::path> configPath(const std::optional<std::filesystem::path>& userConfigDir);

// Loads the store. Only an unknown configuration folder is an error: a
// missing or damaged file gives defaults, and nothing is written here.
Result<std::unique_ptr<Config>> LoadConfig(const std::optional<std::filesystem::path>& userConfigDir);

}  // namespace mivra
