#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using platform::UserFolders;

TEST(Folders, ComeFromTheirEnvironmentVariablesAndAnEmptyOneIsAbsent) {
    struct Case {
        const char* name;
        std::map<std::wstring, std::wstring> env;
        std::optional<fs::path> config, localData, home;
    };
    const Case cases[] = {
        {"all set",
         {{L"AppData", L"C:\\Users\\Zoë\\AppData\\Roaming"},
          {L"LocalAppData", L"C:\\Users\\Zoë\\AppData\\Local"},
          {L"USERPROFILE", L"C:\\Users\\Zoë"}},
         fs::path(L"C:\\Users\\Zoë\\AppData\\Roaming"),
         fs::path(L"C:\\Users\\Zoë\\AppData\\Local"),
         fs::path(L"C:\\Users\\Zoë")},
        {"none set", {}, std::nullopt, std::nullopt, std::nullopt},
        {"empty AppData",
         {{L"AppData", L""}, {L"USERPROFILE", L"D:\\Профиль"}},
         std::nullopt,
         std::nullopt,
         fs::path(L"D:\\Профиль")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lookup = [&](const wchar_t* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::wstring() : it->second;
        };
        UserFolders f = platform::win32::userFoldersFrom(lookup, L"C:\\Temp");
        EXPECT_EQ(f.config, c.config);
        EXPECT_EQ(f.localData, c.localData);
        EXPECT_EQ(f.home, c.home);
        EXPECT_EQ(f.temp, fs::path(L"C:\\Temp"));
    }
}

// Sets an environment variable of this process for one test.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        if (const wchar_t* old = _wgetenv(name)) old_ = old;
        _wputenv_s(name, value);
    }
    ~ScopedEnv() { _wputenv_s(name_.c_str(), old_ ? old_->c_str() : L""); }

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

TEST(Folders, TheBackendReadsTheProcessEnvironment) {
    auto backend = platform::NativeBackend();
    {
        ScopedEnv appData(L"AppData", L"");
        EXPECT_FALSE(backend->Folders().config.has_value()) << "start-up needs this to fail";
    }
    {
        ScopedEnv appData(L"AppData", L"C:\\Users\\Zoë\\AppData\\Roaming");
        ScopedEnv profile(L"USERPROFILE", L"C:\\Users\\Zoë");
        UserFolders f = backend->Folders();
        EXPECT_EQ(f.config, fs::path(L"C:\\Users\\Zoë\\AppData\\Roaming"));
        EXPECT_EQ(f.home, fs::path(L"C:\\Users\\Zoë"));
    }
}

TEST(Folders, TempIsAnExistingFolderNamedWithoutATrailingSeparator) {
    fs::path temp = platform::NativeBackend()->Folders().temp;
    EXPECT_TRUE(fs::is_directory(temp)) << temp;
    EXPECT_FALSE(temp.filename().empty()) << temp;
}

}  // namespace
}  // namespace mivra
