// Paths travel through the program as UTF-8 text. std::filesystem::path's
// string() would use the Windows ANSI code page and lose characters of user
// names in other scripts, so conversions go through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mivra {

inline std::string pathToUtf8(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8ToPath(std::string_view s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace mivra
