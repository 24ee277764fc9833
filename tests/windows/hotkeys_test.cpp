// The Win32 hotkey manager under Wine: its window, its registrations as
// another registrant sees them, and real key input sent with SendInput.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using namespace std::chrono_literals;
using platform::HotkeyCallbacks;
using platform::HotkeyManager;

constexpr UINT kCtrlShift = MOD_CONTROL | MOD_SHIFT;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The hotkey window of this process. Other test programs share the Wine
// desktop and may have one of their own at the same time.
HWND hotkeyWindow() {
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(HWND_MESSAGE, hwnd, platform::win32::kHotkeyWindowClass, nullptr))) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == GetCurrentProcessId()) return hwnd;
    }
    return nullptr;
}

// Returns once the hotkey thread has handled what was posted to it before.
// A sent message is handled inside the thread's next GetMessage, possibly
// ahead of a posted one that is already waiting, so the second one is
// handled only after that. Probing (which registers the combination for a
// moment) while the thread re-registers would steal the combination from it.
void settle() {
    HWND hwnd = hotkeyWindow();
    ASSERT_NE(hwnd, nullptr);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 60000, nullptr));
}

// Whether some other registration holds the combination: this thread's own
// attempt at it is refused. The attempt is dropped again at once.
bool heldElsewhere(UINT mod, UINT vk) {
    constexpr int kProbeId = 0xBFFF;
    if (RegisterHotKey(nullptr, kProbeId, mod, vk)) {
        UnregisterHotKey(nullptr, kProbeId);
        return false;
    }
    return true;
}

INPUT keyInput(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// Ctrl+Shift+`vk`, with the key going down `downs` times before it goes up,
// as a held key repeats.
void sendCtrlShift(WORD vk, int downs = 1) {
    std::vector<INPUT> inputs = {keyInput(VK_CONTROL, false), keyInput(VK_SHIFT, false)};
    for (int i = 0; i < downs; ++i) inputs.push_back(keyInput(vk, false));
    for (WORD k : {vk, WORD(VK_SHIFT), WORD(VK_CONTROL)}) inputs.push_back(keyInput(k, true));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

class Win32Hotkeys : public ::testing::Test {
protected:
    void start(const HotkeyKeys& keys = {"Ctrl+Shift+S", "Ctrl+Shift+V"}) {
        HotkeyCallbacks callbacks{[this] { fired(shots); }, [this] { fired(videos); }, [this] { fired(wholes); },
                                  [this] { fired(lasts); }};
        manager = platform::win32::newHotkeyManager(keys, std::move(callbacks));
        manager->Start();
    }
    void fired(std::atomic<int>& counter) {
        if (std::this_thread::get_id() == testThread) wrongThread = true;
        ++counter;
    }

    std::atomic<int> shots{0}, videos{0}, wholes{0}, lasts{0};
    std::atomic<bool> wrongThread{false};
    const std::thread::id testThread = std::this_thread::get_id();
    std::unique_ptr<HotkeyManager> manager;
};

TEST_F(Win32Hotkeys, StartMakesTheWindowAndRegistersBothBeforeItReturns) {
    ASSERT_EQ(hotkeyWindow(), nullptr);
    start();
    HWND hwnd = hotkeyWindow();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'S'));
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'V'));
    manager.reset();
    EXPECT_EQ(hotkeyWindow(), nullptr);
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'S'));
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'V'));
}

TEST_F(Win32Hotkeys, UpdateAndSetEnabledReregisterOnTheHotkeyThread) {
    start();
    manager->Update({"Alt+F5", "Ctrl+Alt+PrtSc"});
    settle();
    EXPECT_TRUE(
        eventually([] { return heldElsewhere(MOD_ALT, VK_F5) && heldElsewhere(MOD_CONTROL | MOD_ALT, VK_SNAPSHOT); }));
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'S'));
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'V'));

    manager->SetEnabled(false);
    settle();
    EXPECT_TRUE(eventually(
        [] { return !heldElsewhere(MOD_ALT, VK_F5) && !heldElsewhere(MOD_CONTROL | MOD_ALT, VK_SNAPSHOT); }));
    manager->Update({"Ctrl+F12", "F9"});  // stored only while disabled
    settle();
    EXPECT_FALSE(heldElsewhere(MOD_CONTROL, VK_F12));
    manager->SetEnabled(true);
    settle();
    EXPECT_TRUE(eventually([] { return heldElsewhere(MOD_CONTROL, VK_F12) && heldElsewhere(0, VK_F9); }));
}

TEST_F(Win32Hotkeys, RefusedAndKeylessCombinationsAreSkippedSilently) {
    // Another registrant holds the screenshot combination.
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, kCtrlShift, 'S'));
    start();
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'V'));  // the other one is still attempted
    UnregisterHotKey(nullptr, 7);
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'S'));

    manager->Update({"Ctrl+Shift", "F9"});  // no key: nothing registered, not the modifiers alone
    settle();
    EXPECT_TRUE(eventually([] { return heldElsewhere(0, VK_F9); }));
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 0));

    manager->Update({"Ctrl+Shift+S", "Ctrl+Shift+S"});  // the same twice: the screenshot gets it
    settle();
    EXPECT_TRUE(eventually([] { return heldElsewhere(kCtrlShift, 'S') && !heldElsewhere(0, VK_F9); }));
    sendCtrlShift('S');
    EXPECT_TRUE(eventually([&] { return shots == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(videos, 0);
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine turns injected key input into WM_HOTKEY like Windows does.
TEST_F(Win32Hotkeys, KeyInputFiresTheMatchingCallbackOnTheHotkeyThread) {
    start();
    sendCtrlShift('S');
    ASSERT_TRUE(eventually([&] { return shots == 1; }));
    sendCtrlShift('V');
    ASSERT_TRUE(eventually([&] { return videos == 1; }));
    sendCtrlShift('S');
    ASSERT_TRUE(eventually([&] { return shots == 2; }));
    EXPECT_EQ(videos, 1);
    EXPECT_FALSE(wrongThread);
}

TEST_F(Win32Hotkeys, WholeScreenAndLastRegionFireTheirOwnCallbacks) {
    start({"Ctrl+Shift+S", "Ctrl+Shift+V", "Ctrl+Shift+F", "Ctrl+Shift+L"});
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'F'));
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'L'));
    sendCtrlShift('F');
    ASSERT_TRUE(eventually([&] { return wholes == 1; }));
    sendCtrlShift('L');
    ASSERT_TRUE(eventually([&] { return lasts == 1; }));
    EXPECT_EQ(shots, 0);
    EXPECT_EQ(videos, 0);
    EXPECT_FALSE(wrongThread);

    // Emptied: that one is let go, the others stay.
    manager->Update({"Ctrl+Shift+S", "Ctrl+Shift+V", "", "Ctrl+Shift+L"});
    settle();
    EXPECT_TRUE(eventually([] { return !heldElsewhere(kCtrlShift, 'F'); }));
    EXPECT_TRUE(heldElsewhere(kCtrlShift, 'L'));

    // The same as an earlier hotkey: the earlier one keeps it.
    manager->Update({"Ctrl+Shift+S", "Ctrl+Shift+V", "Ctrl+Shift+L", "Ctrl+Shift+L"});
    settle();
    sendCtrlShift('L');
    ASSERT_TRUE(eventually([&] { return wholes == 2; }));
    sendCtrlShift('V');  // handled after the L press, in order
    ASSERT_TRUE(eventually([&] { return videos == 1; }));
    EXPECT_EQ(lasts, 1);

    manager.reset();
    EXPECT_FALSE(heldElsewhere(kCtrlShift, 'L'));
}

TEST_F(Win32Hotkeys, HeldKeyFiresOnce) {
    // Wine's server (8.0) posts WM_HOTKEY for every key-down and ignores
    // MOD_NOREPEAT; Windows drops the repeats.
    if (underWine()) GTEST_SKIP() << "Wine does not implement MOD_NOREPEAT";
    start();
    sendCtrlShift('S', 5);  // the key goes down five times before it goes up
    sendCtrlShift('V');
    ASSERT_TRUE(eventually([&] { return videos == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shots, 1);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
