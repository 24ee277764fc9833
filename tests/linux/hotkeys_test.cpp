// The X11 hotkey manager against real key events injected with XTest on a
// private Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/linux_backend.h"
#include "private_display.h"

// After the project's headers: Xlib's macros (Status, None) would rewrite them.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using namespace std::chrono_literals;
using mivra::testing::PrivateDisplay;

struct Combo {
    std::vector<KeySym> mods;
    KeySym key;
};

const Combo kCtrlShiftS{{XK_Control_L, XK_Shift_L}, XK_s};
const Combo kCtrlShiftV{{XK_Control_L, XK_Shift_L}, XK_v};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

class LinuxHotkeys : public ::testing::Test {
protected:
    // Before the display goes.
    void TearDown() override { manager.reset(); }

    void start(const HotkeyKeys& keys = {"Ctrl+Shift+S", "Ctrl+Shift+V"}) {
        HotkeyCallbacks callbacks{[this] { fired(shots); }, [this] { fired(videos); }, [this] { fired(wholes); },
                                  [this] { fired(lasts); }};
        manager = newX11HotkeyManager(display.name(), keys, std::move(callbacks));
        manager->Start();
    }

    void fired(std::atomic<int>& counter) {
        if (std::this_thread::get_id() == testThread) wrongThread = true;
        ++counter;
    }

    void key(KeySym sym, bool down) {
        KeyCode code = XKeysymToKeycode(display.x(), sym);
        ASSERT_NE(code, 0) << "no key for keysym " << sym;
        XTestFakeKeyEvent(display.x(), code, down, CurrentTime);
    }

    // The combination pressed and, after `hold`, released.
    void press(const Combo& c, std::chrono::milliseconds hold = 0ms) {
        for (KeySym m : c.mods) key(m, true);
        key(c.key, true);
        XSync(display.x(), False);
        std::this_thread::sleep_for(hold);
        key(c.key, false);
        for (auto m = c.mods.rbegin(); m != c.mods.rend(); ++m) key(*m, false);
        XSync(display.x(), False);
    }

    bool pressAndSee(const Combo& c, std::atomic<int>& counter) {
        int before = counter;
        press(c);
        return eventually([&] { return counter > before; });
    }

    // Update and SetEnabled act a little later on the manager's thread:
    // presses until the combination fires.
    bool firesSoon(const Combo& c, std::atomic<int>& counter) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            int before = counter;
            press(c);
            if (eventually([&] { return counter > before; }, 250ms)) return true;
        }
        return false;
    }

    // Whether this test's own connection can grab the combination, i.e. no
    // other client holds it; the probe's grab is dropped again at once.
    bool grabbable(const Combo& c) {
        Display* x = display.x();
        unsigned mods = 0;
        for (KeySym m : c.mods) mods |= m == XK_Control_L ? ControlMask : m == XK_Shift_L ? ShiftMask : 0;
        KeyCode code = XKeysymToKeycode(x, c.key);
        XSync(x, False);
        static int lastError;
        lastError = 0;
        auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            lastError = e->error_code;
            return 0;
        });
        XGrabKey(x, code, mods, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
        XSync(x, False);
        XSetErrorHandler(previous);
        if (lastError != 0) return false;
        XUngrabKey(x, code, mods, DefaultRootWindow(x));
        XSync(x, False);
        return true;
    }

    void toggleLock(KeySym lock) {
        key(lock, true);
        key(lock, false);
        XSync(display.x(), False);
    }

    unsigned lockedMods() {
        XkbStateRec state{};
        XkbGetState(display.x(), XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

    PrivateDisplay display;
    std::atomic<int> shots{0}, videos{0}, wholes{0}, lasts{0};
    std::atomic<bool> wrongThread{false};
    const std::thread::id testThread = std::this_thread::get_id();
    std::unique_ptr<HotkeyManager> manager;
};

TEST_F(LinuxHotkeys, FiresOnItsOwnThreadOncePerPressEvenWhenHeld) {
    start();
    ASSERT_TRUE(pressAndSee(kCtrlShiftS, shots));
    EXPECT_EQ(shots, 1);
    // The server repeats a held key (XTest cannot: it drops a second press
    // of a key that is down); here after 50 ms, every 10 ms.
    XkbSetAutoRepeatRate(display.x(), XkbUseCoreKbd, 50, 10);
    press(kCtrlShiftS, 300ms);
    ASSERT_TRUE(pressAndSee(kCtrlShiftV, videos));  // events arrive in order
    EXPECT_EQ(shots, 2);
    EXPECT_EQ(videos, 1);
    EXPECT_FALSE(wrongThread);
}

TEST_F(LinuxHotkeys, FireWhateverLocksAreLit) {
    start();
    Display* x = display.x();
    const unsigned numLock = XkbKeysymToModifiers(x, XK_Num_Lock);
    ASSERT_NE(numLock, 0u);
    struct Case {
        const char* name;
        std::vector<KeySym> locks;
        unsigned lit;
    };
    const Case cases[] = {
        {"Num Lock", {XK_Num_Lock}, numLock},
        {"Caps Lock", {XK_Caps_Lock}, LockMask},
        {"both", {XK_Num_Lock, XK_Caps_Lock}, numLock | LockMask},
    };
    for (const Case& c : cases) {
        for (KeySym lock : c.locks) toggleLock(lock);
        ASSERT_EQ(lockedMods() & (numLock | LockMask), c.lit) << c.name;
        EXPECT_TRUE(pressAndSee(kCtrlShiftS, shots)) << c.name;
        for (KeySym lock : c.locks) toggleLock(lock);
        ASSERT_EQ(lockedMods() & (numLock | LockMask), 0u) << c.name;
    }
}

TEST_F(LinuxHotkeys, KeyNamesMapToTheirKeys) {
    start();
    struct Case {
        const char* text;
        Combo combo;
    };
    const Case cases[] = {
        {"alt + f5", {{XK_Alt_L}, XK_F5}},
        {"Win+1", {{XK_Super_L}, XK_1}},
        {"Control+PrtSc", {{XK_Control_L}, XK_Print}},
        {"Shift+F12", {{XK_Shift_L}, XK_F12}},
        {"F9", {{}, XK_F9}},
        {"Ctrl+Alt+Shift+Z", {{XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_z}},
    };
    for (const Case& c : cases) {
        manager->Update({c.text, "Ctrl+Shift+V"});
        EXPECT_TRUE(firesSoon(c.combo, shots)) << c.text;
    }
}

TEST_F(LinuxHotkeys, UpdateSwitchesTheCombinations) {
    start();
    manager->Update({"Alt+F5", "Ctrl+Shift+V"});
    ASSERT_TRUE(firesSoon({{XK_Alt_L}, XK_F5}, shots));
    int before = shots;
    press(kCtrlShiftS);
    ASSERT_TRUE(pressAndSee(kCtrlShiftV, videos));
    EXPECT_EQ(shots, before);
    EXPECT_TRUE(grabbable(kCtrlShiftS));  // the old combination was let go
}

TEST_F(LinuxHotkeys, DisabledHotkeysAreLetGoAndComeBack) {
    start();
    manager->SetEnabled(false);
    ASSERT_TRUE(eventually([&] { return grabbable(kCtrlShiftS) && grabbable(kCtrlShiftV); }));
    manager->Update({"Alt+F5", "Ctrl+Shift+V"});  // stored only
    ASSERT_TRUE(grabbable({{XK_Alt_L}, XK_F5}));
    // Nobody holds the combinations, so once the server has taken the
    // presses (press syncs with it) none of them can reach the manager.
    press(kCtrlShiftS);
    press(kCtrlShiftV);
    press({{XK_Alt_L}, XK_F5});
    EXPECT_EQ(shots, 0);
    EXPECT_EQ(videos, 0);
    manager->SetEnabled(true);
    EXPECT_TRUE(firesSoon({{XK_Alt_L}, XK_F5}, shots));
    EXPECT_TRUE(pressAndSee(kCtrlShiftV, videos));
}

TEST_F(LinuxHotkeys, CombinationHeldByAnotherClientIsSkipped) {
    Display* x = display.x();
    KeyCode s = XKeysymToKeycode(x, XK_s);
    XGrabKey(x, s, ControlMask | ShiftMask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    start();  // refused silently: the process goes on
    press(kCtrlShiftS);
    EXPECT_TRUE(pressAndSee(kCtrlShiftV, videos));
    EXPECT_EQ(shots, 0);
    // The other client still gets its combination.
    bool otherGotIt = false;
    while (XPending(x)) {
        XEvent e;
        XNextEvent(x, &e);
        if (e.type == KeyPress && e.xkey.keycode == s) otherGotIt = true;
    }
    EXPECT_TRUE(otherGotIt);
    // Nor is the combination taken with a lock lit, which the other
    // client's grab does not cover: a refused hotkey is not registered at all.
    toggleLock(XK_Num_Lock);
    press(kCtrlShiftS);
    EXPECT_TRUE(pressAndSee(kCtrlShiftV, videos));
    EXPECT_EQ(shots, 0);
}

TEST_F(LinuxHotkeys, SameCombinationTwiceGoesToTheScreenshot) {
    start({"Ctrl+Shift+S", "Ctrl+Shift+S"});
    ASSERT_TRUE(pressAndSee(kCtrlShiftS, shots));
    EXPECT_EQ(videos, 0);
}

TEST_F(LinuxHotkeys, WholeScreenAndLastRegionFireTheirOwnCallbacks) {
    const Combo ctrlShiftF{{XK_Control_L, XK_Shift_L}, XK_f};
    const Combo altF7{{XK_Alt_L}, XK_F7};
    start({"Ctrl+Shift+S", "Ctrl+Shift+V", "Ctrl+Shift+F", "Alt+F7"});
    ASSERT_TRUE(pressAndSee(ctrlShiftF, wholes));
    ASSERT_TRUE(pressAndSee(altF7, lasts));
    ASSERT_TRUE(pressAndSee(kCtrlShiftS, shots));
    EXPECT_EQ(wholes, 1);
    EXPECT_EQ(lasts, 1);
    EXPECT_EQ(videos, 0);
    // Emptied: that one is let go, the others stay.
    manager->Update({"Ctrl+Shift+S", "Ctrl+Shift+V", "", "Alt+F7"});
    ASSERT_TRUE(eventually([&] { return grabbable(ctrlShiftF); }));
    EXPECT_TRUE(pressAndSee(altF7, lasts));
    // One the same as an earlier hotkey's: the earlier one keeps it.
    manager->Update({"Ctrl+Shift+S", "Ctrl+Shift+V", "Alt+F7", "Alt+F7"});
    ASSERT_TRUE(firesSoon(altF7, wholes));
    const int lastsBefore = lasts;
    ASSERT_TRUE(pressAndSee(kCtrlShiftV, videos));  // events arrive in order
    EXPECT_EQ(lasts, lastsBefore);
}

TEST_F(LinuxHotkeys, UnknownKeyIsNotRegisteredAndDestroyingLetsGo) {
    start({"Ctrl+Shift", "Ctrl+Shift+V"});
    EXPECT_TRUE(pressAndSee(kCtrlShiftV, videos));
    EXPECT_FALSE(grabbable(kCtrlShiftV));
    manager.reset();
    EXPECT_TRUE(grabbable(kCtrlShiftV));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
