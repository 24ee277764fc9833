#include "platform/win32/win32_backend.h"
// After <windows.h>, which it needs.
#include <shlobj.h>

namespace mivra::platform::win32 {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> nonEmpty(const std::wstring& value) {
    if (value.empty()) return std::nullopt;
    return fs::path(value);
}

}  // namespace

std::wstring environmentVariable(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) return {};
        if (size < value.size()) {
            value.resize(size);
            return value;
        }
        value.resize(size);  // too small: size counts the terminator
    }
}

UserFolders userFoldersFrom(const EnvLookup& getenv, fs::path temp) {
    UserFolders f;
    f.config = nonEmpty(getenv(L"AppData"));
    f.localData = nonEmpty(getenv(L"LocalAppData"));
    f.home = nonEmpty(getenv(L"USERPROFILE"));
    f.temp = std::move(temp);
    return f;
}

std::optional<fs::path> knownDocumentsFolder() {
    // FOLDERID_Documents, spelled out rather than taken from the toolchain's
    // uuid library.
    static constexpr KNOWNFOLDERID documents{
        0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(documents, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<fs::path> folder;
    if (SUCCEEDED(hr) && path && *path) folder = fs::path(path);
    CoTaskMemFree(path);
    return folder;
}

std::optional<fs::path> documentsFolder(const std::optional<fs::path>& known, const std::optional<fs::path>& home,
                                        const std::function<bool(const fs::path&)>& isFolder) {
    if (!known) return std::nullopt;
    if (isFolder(*known / "Mivra")) return known;
    // Captures made before Documents moved (or before this program asked
    // the shell) stay where they are, and new ones join them.
    if (home && isFolder(*home / "Documents" / "Mivra")) return *home / "Documents";
    return known;
}

fs::path tempFolder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD size = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (size > buffer.size()) {
        buffer.resize(size);
        size = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (size == 0 || size > buffer.size()) return {};
    buffer.resize(size);
    fs::path temp(buffer);
    // Without GetTempPathW's trailing backslash the path names the folder
    // itself: its filename() is "Temp", not empty.
    if (temp.has_relative_path() && !temp.has_filename()) temp = temp.parent_path();
    return temp;
}

}  // namespace mivra::platform::win32
