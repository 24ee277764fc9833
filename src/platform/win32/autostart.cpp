// Autostart through the current user's Run key, which the shell reads at
// logon and whose values it runs as command lines.
#include <cstdio>
#include <vector>

#include "core/unique_resource.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Mivra";

struct CloseRegistryKey {
    void operator()(HKEY key) const { RegCloseKey(key); }
};

class RegistryKey : public UniqueResource<HKEY, CloseRegistryKey> {
public:
    // The Run key is opened, never created: every profile has it.
    LSTATUS openRunKey(REGSAM access) {
        HKEY key = nullptr;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
        if (rc == ERROR_SUCCESS) reset(key);
        return rc;
    }
};

Error registryError(const char* call, LSTATUS code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s: %ld", call, static_cast<long>(code));
    return Error{text};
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
        LSTATUS opened = key.openRunKey(KEY_SET_VALUE);
        if (opened != ERROR_SUCCESS) return registryError("RegOpenKeyExW", opened);
        if (!enabled) {
            LSTATUS rc = RegDeleteValueW(key.get(), kRunValue);
            if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
            return registryError("RegDeleteValueW", rc);
        }
        auto path = executablePath();
        if (!path) return path.error();
        // Quoted, so that a path with spaces names one file.
        std::wstring command = L"\"" + *path + L"\"";
        LSTATUS rc = RegSetValueExW(key.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) return registryError("RegSetValueExW", rc);
        return {};
    }

    bool IsAutostartEnabled() override {
        RegistryKey key;
        if (key.openRunKey(KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
        DWORD type = REG_NONE;
        if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
        return type == REG_SZ || type == REG_EXPAND_SZ;
    }
};

}  // namespace

std::unique_ptr<Autostart> newRegistryAutostart() { return std::make_unique<RegistryAutostart>(); }

}  // namespace mivra::platform::win32
