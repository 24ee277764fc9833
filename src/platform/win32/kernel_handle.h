// The owner of one kernel object's handle (a process, a pipe end, a mutex).
#pragma once

#include "core/unique_resource.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

struct CloseKernelHandle {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using KernelHandle = UniqueResource<HANDLE, CloseKernelHandle>;

// CreateFileW and a few others fail with INVALID_HANDLE_VALUE rather than
// null: the owner of what they returned, empty on failure.
inline KernelHandle ownFileHandle(HANDLE h) { return KernelHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

}  // namespace mivra::platform::win32
