#include "platform/file_replace.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_backend.h"

namespace mivra::platform {

Status ReplaceFileAtomically(const std::string& from, const std::string& to) {
    const std::wstring src = win32::toUtf16(from), dst = win32::toUtf16(to);
    if (!MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "MoveFileExW: %lu", GetLastError());
        return Error{buf};
    }
    return {};
}

}  // namespace mivra::platform
