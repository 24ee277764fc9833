/*
 * Checks how the Windows backend works out the user's folders. Pure helpers are driven with
 * made-up inputs: userFoldersFrom takes a variable lookup and a temp path, documentsFolder takes
 * the shell's known folder, the profile and a test for existing folders. Other tests go through
 * NativeBackend()->Folders(), with process environment variables changed for one scope by
 * ScopedEnv, and compare the documents folder with what SHGetKnownFolderPath reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/win32/win32_backend.h"
// After <windows.h>, which it needs.
#include <shlobj.h>

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using platform::UserFolders;

TEST(Folders, ComeFromTheirEnvironmentVariablesAndAnEmptyOneIsAbsent) {
    // Each case lists the variables set and the three folders expected from them.
    struct Case {
        const char* name;
        std::map<std::wstring, std::wstring> env;
        std::optional<fs::path> config, localData, home;
    };
    // In the third case LocalAppData is unset and AppData is empty, so config and localData both
    // come out absent while home still comes from USERPROFILE.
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
        // A name missing from the map gives an empty string, the same as a variable set to empty,
        // so userFoldersFrom sees no difference between the two.
        auto lookup = [&](const wchar_t* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::wstring() : it->second;
        };
        // The temp path is passed in rather than looked up, so every case expects it back
        // unchanged.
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
    // The previous value is copied into a std::wstring before _wputenv_s changes the environment
    // the returned pointer points into.
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        if (const wchar_t* old = _wgetenv(name)) old_ = old;
        _wputenv_s(name, value);
    }
    // A variable that was unset before is restored by setting it to empty, which _wputenv_s takes
    // as removing it.
    ~ScopedEnv() { _wputenv_s(name_.c_str(), old_ ? old_->c_str() : L""); }

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

TEST(Folders, TheBackendReadsTheProcessEnvironment) {
    auto backend = platform::NativeBackend();
    {
        // Each ScopedEnv lives only in its braces, so AppData is restored before the next block
        // sets it again.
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
    // A trailing separator would leave filename() empty, so a non-empty one shows the path ends in
    // the folder's name.
    EXPECT_FALSE(temp.filename().empty()) << temp;
}

// Documents redirected to a server or synced by a cloud client is no longer
// %USERPROFILE%\Documents; a history folder already at the old place stays
// in use.
TEST(Folders, HistoryGoesIntoTheKnownDocumentsFolderUnlessOnlyTheOldPlaceHasOne) {
    const fs::path home = L"C:\\Users\\Zoë", old = home / L"Documents";
    const fs::path synced = L"C:\\Users\\Zoë\\OneDrive\\Документы";
    struct Case {
        const char* name;
        std::optional<fs::path> known;
        std::vector<fs::path> existing;
        std::optional<fs::path> documents;
    };
    // The old place wins only when the shell's folder differs from it and only the old place holds
    // Mivra; with history at both places the known folder wins, and with no known folder the
    // result is absent whatever exists.
    const Case cases[] = {
        {"not redirected", old, {}, old},
        {"redirected, nothing yet", synced, {}, synced},
        {"redirected, history only at the old place", synced, {old / L"Mivra"}, old},
        {"redirected, history moved along", synced, {synced / L"Mivra"}, synced},
        {"history at both places", synced, {old / L"Mivra", synced / L"Mivra"}, synced},
        {"the shell does not know", std::nullopt, {old / L"Mivra"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder test is just the case's list of existing paths, so nothing on disk is
        // consulted.
        auto isFolder = [&](const fs::path& p) {
            return std::find(c.existing.begin(), c.existing.end(), p) != c.existing.end();
        };
        EXPECT_EQ(platform::win32::documentsFolder(c.known, home, isFolder), c.documents);
    }
    // With no profile there is no old place to look at, so the shell's folder is used as it is.
    EXPECT_EQ(platform::win32::documentsFolder(synced, std::nullopt, [](const fs::path&) { return false; }), synced)
        << "no profile";
}

TEST(Folders, TheBackendAsksTheShellForDocuments) {
    // FOLDERID_Documents as Microsoft publishes it.
    const KNOWNFOLDERID documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
    // SHGetKnownFolderPath allocates the string, which CoTaskMemFree releases once it is copied
    // into expected.
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(documents, 0, nullptr, &known)));
    const fs::path expected = known;
    CoTaskMemFree(known);
    // USERPROFILE points at a folder not expected to exist, so no history folder can be found at
    // the old place and the backend has to use the shell's answer.
    ScopedEnv profile(L"USERPROFILE", L"C:\\nowhere\\profile");
    UserFolders f = platform::NativeBackend()->Folders();
    EXPECT_EQ(f.documents, expected);
    // history() takes its documents folder from the same result.
    EXPECT_EQ(f.history().documents, expected);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
