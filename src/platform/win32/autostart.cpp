// Autostart through the current user's Run key, which the shell reads at
// logon and whose values it runs as command lines, unless the user switched
// the entry off in Windows (see core/startup_approved.h).
#include <cstdio>
#include <vector>

#include "core/startup_approved.h"
#include "core/unique_resource.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Mivra";
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct CloseRegistryKey {
    void operator()(HKEY key) const { RegCloseKey(key); }
};

Error registryError(const char* call, LSTATUS code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s: %ld", call, static_cast<long>(code));
    return Error{text};
}

class RegistryKey : public UniqueResource<HKEY, CloseRegistryKey> {
public:
    LSTATUS open(const wchar_t* path, REGSAM access) {
        HKEY key = nullptr;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key);
        if (rc == ERROR_SUCCESS) reset(key);
        return rc;
    }
    // Nearly every profile has the Run key, but a fresh one may not, and
    // the shell reads it all the same once it exists.
    LSTATUS create(const wchar_t* path, REGSAM access) {
        HKEY key = nullptr;
        const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                           nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) reset(key);
        return rc;
    }
};

// Whether the user switched our Run entry off in Windows.
bool switchedOffByTheUser() {
    RegistryKey key;
    if (key.open(kStartupApprovedKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<uint8_t> data(size);
    if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    return StartupApprovedSwitchedOff(type, data);
}

// Turning autostart on in our settings overrides the switch in Windows:
// without its mark the shell runs the entry again. A mark that says "on"
// is the shell's to keep.
Status clearSwitchedOff() {
    if (!switchedOffByTheUser()) return {};
    RegistryKey key;
    LSTATUS rc = key.open(kStartupApprovedKey, KEY_SET_VALUE);
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.get(), kRunValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return registryError("RegDeleteValueW", rc);
    return {};
}

// As the system reports it for this process; links are not resolved.
Result<std::wstring> executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return Error{"GetModuleFileNameW failed"};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

class RegistryAutostart final : public Autostart {
public:
    Status SetAutostart(bool enabled) override {
        RegistryKey key;
        if (!enabled) {
            LSTATUS opened = key.open(kRunKey, KEY_SET_VALUE);
            if (opened == ERROR_FILE_NOT_FOUND) return {};  // no key, no entry
            if (opened != ERROR_SUCCESS) return registryError("RegOpenKeyExW", opened);
            LSTATUS rc = RegDeleteValueW(key.get(), kRunValue);
            if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
            return registryError("RegDeleteValueW", rc);
        }
        LSTATUS opened = key.create(kRunKey, KEY_SET_VALUE);
        if (opened != ERROR_SUCCESS) return registryError("RegCreateKeyExW", opened);
        auto path = executablePath();
        if (!path) return path.error();
        // Quoted, so that a path with spaces names one file.
        std::wstring command = L"\"" + *path + L"\"";
        LSTATUS rc = RegSetValueExW(key.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) return registryError("RegSetValueExW", rc);
        return clearSwitchedOff();
    }

    // What happens at the next logon: the entry is there and not switched off.
    bool IsAutostartEnabled() override {
        RegistryKey key;
        if (key.open(kRunKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
        DWORD type = REG_NONE;
        if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        return !switchedOffByTheUser();
    }
};

}  // namespace

std::unique_ptr<Autostart> newRegistryAutostart() { return std::make_unique<RegistryAutostart>(); }

}  // namespace mivra::platform::win32
