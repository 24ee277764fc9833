/*
 * Places captures in a history folder under Documents or home, creating it when asked, and names
 * new files after the local time of capture. Stems are built as UTF-8 and turned into paths by
 * utf8ToPath. freeName probes the folder for the first unused name. A name is free only at the
 * moment it is checked, since nothing reserves it.
 */
#include "core/history.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

// std::localtime hands out a shared buffer; the lock keeps concurrent callers
// (UI thread, results window thread, transformation task) from tearing it.
std::tm localCalendar(TimePoint when) {
    static std::mutex mu;
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::lock_guard lock(mu);
    const std::tm* local = std::localtime(&t);
    // A null result, for a time localtime cannot represent, gives an all-zero tm. Timestamp then
    // prints "1900-01-00_00-00-00".
    return local ? *local : std::tm{};
}

bool taken(const fs::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a name held by a link, even a broken one, counts as
    // taken.
    return fs::exists(fs::symlink_status(p, ec));
}

// `stem` + "." + ext in dir, or the first of stem_2, stem_3, ... not taken.
fs::path freeName(const fs::path& dir, const std::string& stem, std::string_view ext) {
    const std::string suffix = "." + std::string(ext);
    fs::path p = dir / utf8ToPath(stem + suffix);
    // If "Mivra_2025-03-03_14-05-09.png" is taken, "Mivra_2025-03-03_14-05-09_2.png" is tried,
    // then "_3", and so on.
    for (int n = 2; taken(p); ++n) p = dir / utf8ToPath(stem + "_" + std::to_string(n) + suffix);
    return p;
}

}  // namespace

Result<fs::path> HistoryDir(const HistoryRoot& root) {
    fs::path dir;
    // An empty documents path is treated as absent and falls through to home.
    if (root.documents && !root.documents->empty()) {
        dir = *root.documents / "Mivra";
    } else {
        if (!root.home || root.home->empty()) return Error{"home folder unknown"};
        dir = *root.home / "Documents" / "Mivra";
    }
    std::error_code ec;
    // An existing folder is not an error, so every call may run this.
    fs::create_directories(dir, ec);
    if (ec) return Error{"create history folder: " + ec.message()};
    return dir;
}

std::string Timestamp(TimePoint when) {
    std::tm tm = localCalendar(when);
    char text[80];  // room for any int in every field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

Result<fs::path> NewHistoryPath(const HistoryRoot& root, std::string_view ext, TimePoint when) {
    Result<fs::path> dir = HistoryDir(root);
    if (!dir) return dir.error();
    return freeName(*dir, "Mivra_" + Timestamp(when), ext);
}

Result<fs::path> NewEditPath(const HistoryRoot& root, TimePoint when) {
    Result<fs::path> dir = HistoryDir(root);
    if (!dir) return dir.error();
    // Counting nanoseconds modulo 1,000,000 keeps the last six digits, the nanoseconds within the
    // current millisecond: a count ending in 123456789 gives 456789.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return freeName(*dir, "Mivra_" + Timestamp(when) + "_" + std::to_string(nanos % 1000000), "mp4");
}

}  // namespace mivra
