#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

class MutexMarker : public InstanceMarker {
public:
    explicit MutexMarker(HANDLE mutex) : mutex_(mutex) {}
    ~MutexMarker() override { CloseHandle(mutex_); }
    MutexMarker(const MutexMarker&) = delete;
    MutexMarker& operator=(const MutexMarker&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<InstanceMarker>> createInstanceMutex(const wchar_t* name) {
    // Nobody ever waits on it: the mutex marks the primary by existing.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    DWORD error = GetLastError();
    if (!mutex) return Error{"CreateMutexW failed: error " + std::to_string(error)};
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return std::unique_ptr<InstanceMarker>();
    }
    return std::unique_ptr<InstanceMarker>(new MutexMarker(mutex));
}

}  // namespace mivra::platform::win32
