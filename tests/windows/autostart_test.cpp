// Autostart in the current user's Run key, under Wine's registry. Each test
// puts the value back as it found it: wineboot runs the key's commands when
// Wine starts in the prefix again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// Relative to HKEY_CURRENT_USER; the value named "Mivra" under this key is what Windows runs at
// logon.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Task Manager's switches for Run entries: a binary value of the same name here marks the entry
// off or on.
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Type and raw bytes exactly as the registry holds them, so a value can be saved and later written
// back unchanged.
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value "Mivra" of one key of the current user's.
class RunKey {
public:
    explicit RunKey(const wchar_t* path = kRunKey) {
        // A fresh Wine prefix may lack the key that every Windows profile has.
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~RunKey() { RegCloseKey(key_); }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    // How many values the key holds.
    DWORD values() const {
        DWORD count = 0;
        RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr);
        return count;
    }

    // Two-step read: the first query passes no buffer to learn the type and byte size, the second
    // fills a buffer of that size. It returns nullopt only when the first query fails, such as
    // when the value is absent.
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

// The string's UTF-16 bytes including the terminating null, the way REG_SZ data is stored; for
// example L"ab" gives 6 bytes.
RegValue stringValue(DWORD type, const std::wstring& s) {
    auto bytes = reinterpret_cast<const BYTE*>(s.c_str());
    return {type, std::vector<BYTE>(bytes, bytes + (s.size() + 1) * sizeof(wchar_t))};
}

// This test program's own path in double quotes, the exact text SetAutostart(true) is expected to
// write. n is the number of characters copied into the buffer.
std::wstring quotedExecutable() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return L"\"" + std::wstring(path, n) + L"\"";
}

class Win32Autostart : public ::testing::Test {
protected:
    // runKey and approval are declared before saved and savedApproval, so both keys are open when
    // their values are read. Both values are then removed, so each test starts with no entry and
    // no mark.
    Win32Autostart() : saved(runKey.get()), savedApproval(approval.get()) {
        runKey.remove();
        approval.remove();
    }
    // Restores each value to the state the constructor found, deleting whatever a test left where
    // no value existed before.
    ~Win32Autostart() override {
        runKey.remove();
        if (saved) runKey.set(*saved);
        approval.remove();
        if (savedApproval) approval.set(*savedApproval);
    }

    RunKey runKey;
    RunKey approval{kStartupApprovedKey};
    std::optional<RegValue> saved, savedApproval;
    // Each test gets its own autostart object, created only after the fixture's keys have been
    // opened and cleared.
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

// What Task Manager's start-up list writes when the user switches the entry
// off, and on again.
TEST_F(Win32Autostart, EntrySwitchedOffInWindowsReadsOffUntilTurnedOnAgain) {
    // Both byte arrays are used as given; the test relies only on the first reading as off and the
    // second as on.
    const RegValue off{REG_BINARY, {0x03, 0, 0, 0, 0x10, 0x6b, 0x2e, 0x1c, 0x8a, 0x51, 0xd9, 0x01}};
    const RegValue on{REG_BINARY, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(autostart->SetAutostart(true).ok());
    approval.set(off);
    EXPECT_FALSE(autostart->IsAutostartEnabled()) << "Windows will not start it at logon";
    ASSERT_TRUE(autostart->SetAutostart(true).ok());
    // Turning the entry on while it is marked off must delete the mark, not rewrite it.
    EXPECT_FALSE(approval.get()) << "the mark that keeps the entry from starting is gone";
    EXPECT_TRUE(autostart->IsAutostartEnabled());

    approval.set(on);
    EXPECT_TRUE(autostart->IsAutostartEnabled());
    ASSERT_TRUE(autostart->SetAutostart(true).ok());
    ASSERT_TRUE(approval.get()) << "a mark that says on is left alone";
    EXPECT_EQ(approval.get()->data, on.data);

    ASSERT_TRUE(autostart->SetAutostart(false).ok());
    EXPECT_FALSE(runKey.get());
    EXPECT_FALSE(autostart->IsAutostartEnabled());
}

TEST_F(Win32Autostart, AProfileWithoutTheRunKeyGetsItCreated) {
    // The key is deleted only when it is empty, so no other program's autostart entry is lost.
    if (runKey.values() != 0) GTEST_SKIP() << "the Run key holds other programs' entries";
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kRunKey), ERROR_SUCCESS);
    EXPECT_FALSE(autostart->IsAutostartEnabled());
    // With the key gone, reading must report off and switching off must still succeed.
    EXPECT_TRUE(autostart->SetAutostart(false).ok()) << "no key, nothing to switch off";
    ASSERT_TRUE(autostart->SetAutostart(true).ok());
    // A fresh RunKey opens the key that SetAutostart created, because the fixture's handle still
    // refers to the deleted one.
    RunKey recreated;
    auto value = recreated.get();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, stringValue(REG_SZ, quotedExecutable()).data);
    EXPECT_TRUE(autostart->IsAutostartEnabled());
    recreated.remove();  // the fixture's handle names the deleted key
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
