// mivra.exe's version resource, read back as Windows reads it for the file's
// Properties and for installers: its numbers and texts carry the version the
// program itself reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "platform/win32/win32_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// The build puts mivra.exe one folder above the test programs.
std::filesystem::path builtProgram() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, n)).parent_path().parent_path() / L"mivra.exe";
}

// A text of the US English, Unicode string table; empty when missing.
std::wstring versionText(const std::vector<char>& block, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return L"";
    std::wstring text(value, length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

TEST(VersionResource, CarriesTheProgramsVersion) {
    const std::filesystem::path exe = builtProgram();
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe.string();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                  HIWORD(fixed->dwFileVersionLS));
    const std::string version(ProgramVersion());
    EXPECT_EQ(numbers, version);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const std::wstring wideVersion(version.begin(), version.end());
    EXPECT_EQ(versionText(block, L"FileVersion"), wideVersion);
    EXPECT_EQ(versionText(block, L"ProductVersion"), wideVersion);
    EXPECT_EQ(versionText(block, L"ProductName"), L"Mivra");
    EXPECT_EQ(versionText(block, L"OriginalFilename"), L"mivra.exe");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
