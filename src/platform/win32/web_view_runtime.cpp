// Finding the installed Evergreen WebView2 runtime without the SDK's loader:
// its installer records the version in the runtime's EdgeUpdate client key
// ("pv"), machine-wide in the 32-bit registry view and per user, and puts
// each version in a folder of that name under
// ...\Microsoft\EdgeWebView\Application. A missing, empty or "0.0.0.0"
// version means not installed.
#include "platform/win32/web_view_engine.h"

// After <windows.h>, which it needs.
#include <shlobj.h>

namespace mivra::platform::win32 {

namespace {

// The client ID under which EdgeUpdate registers the WebView2 runtime.
constexpr wchar_t kMachineClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kUserClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The library inside a version's folder, for this program's architecture.
const std::filesystem::path kLibraryInVersion =
    std::filesystem::path(L"EBWebView") / L"x64" / L"EmbeddedBrowserWebView.dll";

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::filesystem::path applicationFolderIn(const std::filesystem::path& base) {
    if (base.empty()) return {};
    return base / L"Microsoft" / L"EdgeWebView" / L"Application";
}

// The string value `name` of the key; empty when the key or value is missing
// or the value is not a string.
std::wstring readString(HKEY root, const std::wstring& key, REGSAM view, const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return {};
    std::wstring value;
    DWORD bytes = 0;
    if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
        value.resize(bytes / sizeof(wchar_t));
        if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) == ERROR_SUCCESS)
            value.resize(wcsnlen(value.c_str(), value.size()));
        else
            value.clear();
    }
    RegCloseKey(opened);
    return value;
}

bool isInstalledVersion(const std::wstring& version) { return !version.empty() && version != L"0.0.0.0"; }

}  // namespace

std::vector<RuntimeRegistration> runtimeRegistrations() {
    return {
        {HKEY_LOCAL_MACHINE, kMachineClientKey, KEY_WOW64_32KEY,
         applicationFolderIn(knownFolder(FOLDERID_ProgramFilesX86))},
        {HKEY_CURRENT_USER, kUserClientKey, 0, applicationFolderIn(knownFolder(FOLDERID_LocalAppData))},
    };
}

Result<std::filesystem::path> findRuntimeLibrary(const std::vector<RuntimeRegistration>& registrations) {
    for (const RuntimeRegistration& r : registrations) {
        if (r.applicationFolder.empty()) continue;
        std::wstring version = readString(r.root, r.clientKey, r.view, L"pv");
        if (!isInstalledVersion(version)) continue;
        std::filesystem::path library = r.applicationFolder / version / kLibraryInVersion;
        std::error_code ec;
        if (std::filesystem::is_regular_file(library, ec)) return library;
    }
    return Error{"not found"};
}

}  // namespace mivra::platform::win32
