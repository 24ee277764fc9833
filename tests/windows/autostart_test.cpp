// Autostart in the current user's Run key, under Wine's registry. Each test
// puts the value back as it found it: wineboot runs the key's commands when
// Wine starts in the prefix again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

class RunKey {
public:
    RunKey() {
        // A fresh Wine prefix may lack the key that every Windows profile has.
        RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~RunKey() { RegCloseKey(key_); }

    std::optional<RegValue> get() const {
        RegValue v;
        DWORD size = 0;
        if (RegQueryValueExW(key_, L"Mivra", nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        v.data.resize(size);
        RegQueryValueExW(key_, L"Mivra", nullptr, &v.type, v.data.data(), &size);
        return v;
    }
    void set(const RegValue& v) {
        RegSetValueExW(key_, L"Mivra", 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    }
    void remove() { RegDeleteValueW(key_, L"Mivra"); }

private:
    HKEY key_ = nullptr;
};

RegValue stringValue(DWORD type, const std::wstring& s) {
    auto bytes = reinterpret_cast<const BYTE*>(s.c_str());
    return {type, std::vector<BYTE>(bytes, bytes + (s.size() + 1) * sizeof(wchar_t))};
}

std::wstring quotedExecutable() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return L"\"" + std::wstring(path, n) + L"\"";
}

class Win32Autostart : public ::testing::Test {
protected:
    Win32Autostart() : saved(runKey.get()) { runKey.remove(); }
    ~Win32Autostart() override {
        runKey.remove();
        if (saved) runKey.set(*saved);
    }

    RunKey runKey;
    std::optional<RegValue> saved;
    std::unique_ptr<platform::Autostart> autostart = platform::win32::newRegistryAutostart();
};

TEST_F(Win32Autostart, OnWritesTheQuotedExecutableAndOffDeletesIt) {
    EXPECT_TRUE(autostart->SetAutostart(false).ok());  // never on: nothing to delete
    EXPECT_FALSE(runKey.get());
    EXPECT_FALSE(autostart->IsAutostartEnabled());

    ASSERT_TRUE(autostart->SetAutostart(true).ok());
    auto value = runKey.get();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, DWORD(REG_SZ));
    EXPECT_EQ(value->data, stringValue(REG_SZ, quotedExecutable()).data);
    EXPECT_TRUE(autostart->IsAutostartEnabled());

    ASSERT_TRUE(autostart->SetAutostart(false).ok());
    EXPECT_FALSE(runKey.get());
    EXPECT_FALSE(autostart->IsAutostartEnabled());
}

TEST_F(Win32Autostart, OnlyAStringValueReadsAsOnAndOnReplacesAnyValue) {
    const DWORD number = 1;
    struct Case {
        const char* name;
        RegValue value;
        bool on;
    };
    const Case cases[] = {
        {"DWORD",
         {REG_DWORD,
          std::vector<BYTE>(reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number + 1))},
         false},
        {"binary", {REG_BINARY, {1, 2, 3}}, false},
        {"another program's path", stringValue(REG_SZ, L"\"C:\\old place\\mivra.exe\""), true},
        {"empty string", stringValue(REG_SZ, L""), true},
        {"expandable string", stringValue(REG_EXPAND_SZ, L"%ProgramFiles%\\mivra.exe"), true},
    };
    for (const Case& c : cases) {
        runKey.set(c.value);
        EXPECT_EQ(autostart->IsAutostartEnabled(), c.on) << c.name;
        ASSERT_TRUE(autostart->SetAutostart(true).ok()) << c.name;
        auto value = runKey.get();
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(value->type, DWORD(REG_SZ)) << c.name;
        EXPECT_EQ(value->data, stringValue(REG_SZ, quotedExecutable()).data) << c.name;
    }
}

}  // namespace
}  // namespace mivra
