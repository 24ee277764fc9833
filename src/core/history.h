// The history folder, where every capture is kept, and the names of the
// files in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace mivra {

using TimePoint = std::chrono::system_clock::time_point;

// Where the history folder goes: in the user's Documents folder when the
// system names one (Windows' known folder, which may be redirected or
// synced elsewhere), else in <home>/Documents.
struct HistoryRoot {
    HistoryRoot(std::optional<std::filesystem::path> home) : home(std::move(home)) {}
    HistoryRoot(const std::filesystem::path& home) : home(home) {}
    HistoryRoot(std::nullopt_t) {}
    HistoryRoot(std::optional<std::filesystem::path> home, std::optional<std::filesystem::path> documents)
        : home(std::move(home)), documents(std::move(documents)) {}

    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> documents;
};

// <documents>/Mivra, or <home>/Documents/Mivra, created with any missing
// parents on every call.
Result<std::filesystem::path> HistoryDir(const HistoryRoot& root);

// The local time of `when` as "2025-03-03_14-05-09".
std::string Timestamp(TimePoint when = std::chrono::system_clock::now());

// "Mivra_<time stamp>.<ext>" in the history folder. Nothing is created. Names
// have one-second resolution, so when that name is already taken "_2", "_3",
// ... is appended before the extension: a second capture within the same
// second must not overwrite the first.
Result<std::filesystem::path> NewHistoryPath(const HistoryRoot& root, std::string_view ext,
                                             TimePoint when = std::chrono::system_clock::now());

// "Mivra_<time stamp>_<discriminator>.mp4" in the history folder, the
// discriminator being the nanoseconds since the Unix epoch modulo 1,000,000,
// unpadded. A name already taken is made unique as for NewHistoryPath.
Result<std::filesystem::path> NewEditPath(const HistoryRoot& root, TimePoint when = std::chrono::system_clock::now());

}  // namespace mivra
