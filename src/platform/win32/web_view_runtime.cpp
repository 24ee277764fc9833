// The machine as WebView2 discovery sees it: this process's registry,
// environment and files. The rules themselves are in
// core/webview2_discovery.cpp.
#include "platform/win32/web_view_engine.h"

// After <windows.h>, which they need.
#include <shlobj.h>
#include <winver.h>

namespace mivra::platform::win32 {

namespace {

// On failure the result is an empty path; the returned buffer is freed in either case, since the
// shell call can hand one back even when it fails.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::filesystem::path executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    // A path that did not fit comes back cut short, with the count equal to the buffer size, so
    // the buffer doubles (260, 520, 1040…) until the count is smaller; a count of zero means the
    // call failed and gives an empty path.
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::string utf8(const std::filesystem::path& path) { return toUtf8(path.native()); }

// The string value `name` of the key; nothing when the key or value is
// missing or the value is not a string.
std::optional<std::wstring> readString(const RegistryPlace& place, const std::wstring& key, const std::wstring& name) {
    HKEY opened = nullptr;
    std::wstring path = place.prefix + key;
    if (RegOpenKeyExW(place.root, path.c_str(), 0, KEY_QUERY_VALUE | place.view, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> value;
    DWORD bytes = 0;
    // The first call only asks for the size in bytes; the extra character leaves room for a
    // terminator, e.g. 10 bytes give 6 characters and a 12-byte buffer.
    if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        // A value that grew between the two calls fails here and gives nothing rather than a cut
        // text.
        if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes) == ERROR_SUCCESS) {
            // Trims the terminator and any unused slack left by the extra room.
            text.resize(wcsnlen(text.c_str(), text.size()));
            value = std::move(text);
        }
    }
    RegCloseKey(opened);
    return value;
}

class ThisMachine final : public WebView2Machine {
public:
    explicit ThisMachine(const RuntimePlaces& places) : places_(places) {}

    std::optional<std::string> registryString(Hive hive, const std::string& key,
                                              const std::string& name) const override {
        // Any hive but CurrentUser reads the machine-wide place.
        const RegistryPlace& place = hive == Hive::CurrentUser ? places_.currentUser : places_.localMachine;
        auto value = readString(place, toUtf16(key), toUtf16(name));
        if (!value) return std::nullopt;
        return toUtf8(*value);
    }

    std::optional<std::string> environmentVariable(const std::string& name) const override {
        std::wstring wide = toUtf16(name);
        // Asked with no buffer, the call returns the size including the terminator; zero means the
        // variable is not set.
        DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (size == 0) return std::nullopt;
        std::wstring value(size, L'\0');
        DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
        // Filled, it returns the length without the terminator; a result at least the buffer's
        // size means the value grew meanwhile, and the lookup gives nothing.
        if (n == 0 || n >= size) return std::nullopt;
        value.resize(n);
        return toUtf8(value);
    }

    bool isFile(const std::string& path) const override {
        DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    std::optional<std::string> fileVersion(const std::string& path) const override {
        return libraryFileVersion(toUtf16(path));
    }

    std::string programFilesX86() const override { return utf8(places_.programFilesX86); }
    std::string localAppData() const override { return utf8(places_.localAppData); }
    std::string executableFolder() const override { return utf8(places_.executableFolder); }

private:
    // Held by reference: the places must outlive this object, as they do for the single call in
    // findWebView2Runtime.
    const RuntimePlaces& places_;
};

}  // namespace

// Current user first, then the local machine, then the three folders; a folder that cannot be
// found stays an empty path.
RuntimePlaces thisMachinesRuntimePlaces() {
    return {
        {HKEY_CURRENT_USER, L"", 0},
        // EdgeUpdate is a 32-bit program: its machine-wide keys live in the 32-bit view.
        {HKEY_LOCAL_MACHINE, L"", KEY_WOW64_32KEY},
        knownFolder(FOLDERID_ProgramFilesX86),
        knownFolder(FOLDERID_LocalAppData),
        executableFolder(),
    };
}

Result<WebView2Runtime> findWebView2Runtime(const RuntimePlaces& places) {
    // Lives only for this call, so the places it refers to stay valid while discovery runs.
    ThisMachine machine(places);
    return FindWebView2Runtime(machine);
}

std::optional<std::string> libraryFileVersion(const std::filesystem::path& library) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(library.c_str(), &ignored);
    // Zero means the file has no version resource or cannot be read.
    if (size == 0) return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(library.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // Only a fixed-info block that is large enough and carries the structure's signature is
    // trusted to hold the version.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace mivra::platform::win32
