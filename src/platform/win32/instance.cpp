#include "platform/win32/kernel_handle.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

class MutexMarker : public InstanceMarker {
public:
    explicit MutexMarker(KernelHandle mutex) : mutex_(std::move(mutex)) {}

private:
    KernelHandle mutex_;
};

}  // namespace

Result<std::unique_ptr<InstanceMarker>> createInstanceMutex(const wchar_t* name) {
    // Nobody ever waits on it: the mutex marks the primary by existing.
    KernelHandle mutex(CreateMutexW(nullptr, FALSE, name));
    DWORD error = GetLastError();
    if (!mutex) return Error{"CreateMutexW failed: error " + std::to_string(error)};
    if (error == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceMarker>();
    return std::unique_ptr<InstanceMarker>(new MutexMarker(std::move(mutex)));
}

}  // namespace mivra::platform::win32
