/*
 * Opens a folder in Explorer by starting explorer.exe from the Windows folder, with the folder's
 * path as its one quoted argument; each failure is silent.
 */
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

std::wstring explorerCommandLine(const std::wstring& explorerPath, const std::filesystem::path& folder) {
    return quoteArgument(explorerPath) + L" " + quoteArgument(folder.native());
}

void openFolder(const std::filesystem::path& folder) {
    // The full path keeps CreateProcessW from looking for "explorer.exe" in
    // the current folder first.
    wchar_t windows[MAX_PATH];
    UINT size = GetWindowsDirectoryW(windows, MAX_PATH);
    // 0 means failure, and a value of MAX_PATH or more means the path did not fit, so nothing is
    // opened.
    if (size == 0 || size >= MAX_PATH) return;
    std::wstring explorer = std::wstring(windows, size) + L"\\explorer.exe";
    std::wstring commandLine = explorerCommandLine(explorer, folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(explorer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return;
    }
    // Explorer is not waited for; both handles are closed at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace mivra::platform::win32
