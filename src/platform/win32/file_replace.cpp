#include "platform/file_replace.h"

#include <windows.h>

#include <cstdio>

#include "core/retry.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform {

namespace win32 {

// The search indexer, the thumbnailer and virus scanners open a new file for
// a moment, and a file open without FILE_SHARE_DELETE cannot be renamed over
// or away: MoveFileExW then fails with a sharing violation, or with "access
// denied" when a delete is pending. Both pass.
bool heldByAnotherProgram(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

Status moveFileRetrying(const std::wstring& from, const std::wstring& to,
                        const std::function<void(std::chrono::milliseconds)>& sleep) {
    DWORD error = 0;
    const bool moved = RetryTransient(
        [&] {
            if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
            error = GetLastError();
            return false;
        },
        [&] { return heldByAnotherProgram(error); }, SharingRetryDelay, sleep);
    if (moved) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "MoveFileExW: %lu", error);
    return Error{buf};
}

Status moveFileRetrying(const std::wstring& from, const std::wstring& to) {
    return moveFileRetrying(from, to,
                            [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); });
}

}  // namespace win32

Status ReplaceFileAtomically(const std::string& from, const std::string& to) {
    return win32::moveFileRetrying(win32::toUtf16(from), win32::toUtf16(to));
}

}  // namespace mivra::platform
