// The common file dialogs: what comdlg32 is handed, and a real save dialog
// answered the way a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {
namespace MIVRA_UNITY_ID {

// Turns a possibly null wide string into a std::wstring that stops at its first zero unit, so a
// null pointer compares equal to an empty string instead of being passed to the std::wstring
// constructor.
std::wstring unitsUpToZero(const wchar_t* p) { return p ? std::wstring(p) : std::wstring(); }

TEST(FileDialogRequest, SaveAsksForOverwriteAndCarriesNameExtensionAndFilters) {
    auto r = saveDialogRequest("Save", "Mivra_2025-03-03_14-05-09.png", "png",
                               {{"PNG (*.png)", "*.png"}, {"All files (*.*)", "*.*"}});
    const OPENFILENAMEW& o = r->ofn;
    EXPECT_EQ(o.lStructSize, sizeof(OPENFILENAMEW));
    EXPECT_EQ(o.hwndOwner, nullptr);
    EXPECT_EQ(o.lpstrInitialDir, nullptr);
    // The flags are compared as one whole value, so any flag added to or dropped from the save
    // request fails this check.
    EXPECT_EQ(o.Flags, 0x8080Au);
    // The file buffer holds 1024 units, which is why the third test expects a 2000-character name
    // cut to 1023: one unit stays for the terminating zero.
    EXPECT_EQ(o.nMaxFile, 1024u);
    EXPECT_EQ(unitsUpToZero(o.lpstrFile), L"Mivra_2025-03-03_14-05-09.png");
    EXPECT_EQ(unitsUpToZero(o.lpstrTitle), L"Save");
    EXPECT_EQ(unitsUpToZero(o.lpstrDefExt), L"png");
    // The filter is a run of zero-separated strings ending in two zeros, so it is read by the
    // length of r->filter rather than up to its first zero; the 39 units are 11+1, 5+1, 15+1 and
    // 3+1 for the two pairs, plus the final zero.
    const std::wstring filter(o.lpstrFilter, r->filter.size());
    EXPECT_EQ(filter, std::wstring(L"PNG (*.png)\0*.png\0All files (*.*)\0*.*\0\0", 39));
}

TEST(FileDialogRequest, OpenNeedsAnExistingFileAndLeavesOutWhatIsEmpty) {
    // An empty title and no filters leave their pointers null, so the dialog gets no title,
    // extension or filter, while the file buffer still exists and starts empty.
    auto r = openDialogRequest("", {});
    EXPECT_EQ(r->ofn.Flags, 0x81808u);
    EXPECT_EQ(r->ofn.lpstrTitle, nullptr);
    EXPECT_EQ(r->ofn.lpstrDefExt, nullptr);
    EXPECT_EQ(r->ofn.lpstrFilter, nullptr);
    EXPECT_EQ(r->ofn.lpstrFile[0], L'\0');
}

TEST(FileDialogRequest, ALongDefaultNameIsCutToTheBufferAndTextsWithZerosAreLeftOut) {
    // The title and default extension each hold an embedded zero, which a zero-terminated wide
    // string cannot carry whole, so both are dropped; the 2000-character name is cut to the
    // buffer.
    auto r = saveDialogRequest(std::string("a\0b", 3), std::string(2000, 'x'), std::string("p\0", 2), {});
    EXPECT_EQ(r->ofn.lpstrTitle, nullptr);
    EXPECT_EQ(r->ofn.lpstrDefExt, nullptr);
    EXPECT_EQ(unitsUpToZero(r->ofn.lpstrFile).size(), 1023u);
}

// Finds the dialog by its title and saves under the name typed into it.
TEST(FileDialogs, SaveDialogReturnsTheTypedPath) {
    wchar_t tempDir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tempDir), 0u);
    const std::wstring target =
        std::wstring(tempDir) + L"mivra-dialog-test-" + std::to_wstring(GetCurrentProcessId()) + L".png";
    // A file left by an earlier run is removed so that the overwrite question the save request
    // asks for does not come up in front of the OK click.
    DeleteFileW(target.c_str());

    std::string answer = "unset";
    // The dialog call runs on a second thread because this thread must find and answer the window
    // while it is open; "unset" shows if the call never wrote its result.
    std::thread asker([&] {
        answer = newFileDialogs()->SaveFileDialog("Mivra save test", "x.png", "png", {{"PNG (*.png)", "*.png"}});
    });
    HWND dialog = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 50 ms for up to 30 seconds, since the window exists only once the other thread
    // has created it.
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
        dialog = FindWindowW(nullptr, L"Mivra save test");
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(dialog, nullptr) << "no dialog appeared";
    // The file name field of an explorer-style dialog (edt1, or the combo box cmb13 with its edit).
    HWND name = GetDlgItem(dialog, 0x480);
    if (!name) name = GetDlgItem(dialog, 0x47c);
    ASSERT_NE(name, nullptr);
    // WM_SETTEXT puts the full target path into the field as if typed, overriding both the default
    // name and the folder.
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    // The click is posted rather than sent so this thread does not wait inside the dialog's
    // message handling; join then waits for the call to return its path.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    asker.join();
    // The answer comes back as UTF-8, so it is converted to UTF-16 before being compared with the
    // wide path.
    EXPECT_EQ(toUtf16(answer), target);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::win32
