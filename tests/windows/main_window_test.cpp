/*
 * Exercises the hidden main window of the Windows backend on the test's own thread: its class and
 * visibility, functions posted from other threads, QuitLoop followed by a second RunLoop, nested
 * loops that meet tray clicks, error and question boxes, and the session-end handshake. Helpers
 * create the window, reach its HWND through HiddenWindow, and guard each RunLoop with a Watchdog
 * whose timer calls QuitLoop, so a stuck test fails instead of hanging. Dialogs are handled by
 * ThreadTimer callbacks that run inside the box's own loop, find the box by its class, read it and
 * then post to it to close it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/win32_backend.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::MainWindow;
using platform::MouseButton;
using platform::TrayIcon;
using platform::win32::HiddenWindow;
using ::testing::ElementsAre;
using testing::findThreadWindow;
using testing::ThreadTimer;

// A failure is reported as a non-fatal expectation and yields null, so callers ASSERT on the
// pointer.
std::unique_ptr<MainWindow> newMainWindow() {
    auto created = platform::win32::createMainWindow();
    EXPECT_TRUE(created) << created.error().text;
    return created ? std::move(created).value() : nullptr;
}

// Relies on createMainWindow's object being a HiddenWindow; its HWND is where the tests send raw
// messages.
HWND handleOf(MainWindow& window) { return static_cast<HiddenWindow&>(window).handle(); }

// Ends RunLoop if a test would otherwise hang, and says so.
class Watchdog {
public:
    // After 10000 ms the timer sets fired and ends RunLoop. A test can then tell a rescue from a
    // normal QuitLoop.
    explicit Watchdog(MainWindow& window)
        : timer_(10000, [this, &window] {
              fired = true;
              window.QuitLoop();
          }) {}
    bool fired = false;

private:
    ThreadTimer timer_;
};

TEST(MainWindow, IsAHiddenTopLevelWindowOfItsOwnClass) {
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    HWND hwnd = handleOf(*window);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    EXPECT_STREQ(name, L"MivraMainWnd");
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetParent(hwnd), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
}

// Four threads each post 500 functions, 2000 in all, and the last to run quits the loop. seen and
// total are touched only on the UI thread, so they need no lock. Order is checked only within each
// thread, because threads interleave.
TEST(MainWindow, FunctionsPostedFromOtherThreadsRunOnTheUiThreadInOrder) {
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    const DWORD uiThread = GetCurrentThreadId();
    std::vector<std::vector<int>> seen(kThreads);  // UI thread only
    int total = 0;
    bool elsewhere = false;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                window->Post([&, t, i] {
                    if (GetCurrentThreadId() != uiThread) elsewhere = true;
                    seen[t].push_back(i);
                    if (++total == kThreads * kPerThread) window->QuitLoop();
                });
            }
        });
    }
    // Posts may already be queued before RunLoop starts; they run once it does.
    Watchdog watchdog(*window);
    window->RunLoop();
    // By now every function has run, so every poster has finished posting. Joining only waits for
    // the threads to exit.
    for (auto& p : posters) p.join();

    EXPECT_FALSE(watchdog.fired) << "only " << total << " of " << kThreads * kPerThread << " posted functions ran";
    EXPECT_FALSE(elsewhere);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(MainWindow, QuitLoopEndsTheLoopAndALaterRunStartsAgain) {
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    int runs = 0;
    // Each round posts a function that quits the loop, so the second RunLoop must start afresh
    // after the first ended.
    for (int round = 0; round < 2; ++round) {
        window->Post([&] {
            ++runs;
            window->QuitLoop();
        });
        Watchdog watchdog(*window);
        window->RunLoop();
        EXPECT_FALSE(watchdog.fired) << "round " << round;
    }
    EXPECT_EQ(runs, 2);
}

// A nested loop on the UI thread runs until `step`, called from a timer
// inside it, says it is done.
using NestedLoop = std::function<void(MainWindow&, const std::function<bool()>& step)>;

// Every 10 ms the timer asks step. Once step returns true it sets done and posts WM_NULL to the
// thread, which wakes the blocked GetMessageW so the while condition sees done.
void ownMessageLoop(MainWindow&, const std::function<bool()>& step) {
    bool done = false;
    ThreadTimer timer(10, [&] {
        if (done || !step()) return;
        done = true;
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    });
    MSG msg;
    while (!done) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // GetMessageW returns 0 for WM_QUIT, which it has consumed, so the quit is posted
            // again with its exit code. It returns -1 on error, and then the loop just returns.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// step is called only once a dialog-class window exists on this thread. When step is done,
// WM_CLOSE closes the box and ShowErrorBox returns.
void errorBoxLoop(MainWindow& window, const std::function<bool()>& step) {
    bool done = false;
    ThreadTimer timer(10, [&] {
        HWND box = findThreadWindow(L"#32770");
        if (done || !box || !step()) return;
        done = true;
        PostMessageW(box, WM_CLOSE, 0, 0);
    });
    window.ShowErrorBox("Error", "Something failed");
}

// The situation of an error box or the selection overlay: while it runs,
// work posted from other threads waits, but the tray stays clickable.
TEST(MainWindow, NestedLoopsHandleTrayClicksButLeavePostedFunctionsForTheMainLoop) {
    struct Case {
        const char* name;
        NestedLoop loop;
        bool startedByTrayClick;  // else by a posted function
    };
    const Case cases[] = {
        {"own GetMessageW loop from a posted function", ownMessageLoop, false},
        {"own GetMessageW loop from a tray click", ownMessageLoop, true},
        {"error box from a posted function", errorBoxLoop, false},
        {"error box from a tray click", errorBoxLoop, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = newMainWindow();
        ASSERT_TRUE(window);
        auto tray = window->CreateTrayIcon();
        ASSERT_TRUE(tray) << tray.error().text;
        HWND hwnd = handleOf(*window);

        std::vector<std::string> events;
        bool nestedRunning = false;
        bool clickedInside = false;
        int step = 0;
        // On the first call, another thread posts a function; the join ensures it is queued. Then
        // a tray left click is queued, and false is returned. Later calls end the nested loop only
        // once that click has been handled inside it.
        auto nestedStep = [&] {
            if (step++ == 0) {
                std::thread other([&] {
                    window->Post([&] {
                        events.push_back(nestedRunning ? "posted function inside nested loop" : "posted function");
                        window->QuitLoop();
                    });
                });
                other.join();
                PostMessageW(hwnd, platform::win32::kTrayCallbackMessage, platform::win32::kTrayIconId, WM_LBUTTONDOWN);
                return false;
            }
            return clickedInside;
        };
        auto runNested = [&] {
            nestedRunning = true;
            c.loop(*window, nestedStep);
            nestedRunning = false;
            events.push_back("nested loop ended");
        };
        (*tray)->OnButtonDown([&](MouseButton button) {
            if (button != MouseButton::Left) return;
            if (nestedRunning) {
                events.push_back("click inside nested loop");
                clickedInside = true;
            } else {
                runNested();
            }
        });
        if (c.startedByTrayClick) {
            PostMessageW(hwnd, platform::win32::kTrayCallbackMessage, platform::win32::kTrayIconId, WM_LBUTTONDOWN);
        } else {
            window->Post(runNested);
        }

        Watchdog watchdog(*window);
        window->RunLoop();
        EXPECT_FALSE(watchdog.fired);
        // The order shows the tray click was handled inside the nested loop, while the posted
        // function waited until the main loop resumed, where it quits.
        EXPECT_THAT(events, ElementsAre("click inside nested loop", "nested loop ended", "posted function"));
        (*tray)->Remove();
    }
}

TEST(MainWindow, ErrorBoxIsOwnedByTheHiddenWindowAndShowsUtf8Texts) {
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    const std::string title = "Ошибка — Mivra";
    const std::string text = "Не удалось сохранить «снимок» 😀";
    std::wstring shownTitle, shownText;
    HWND owner = nullptr;
    ThreadTimer timer(10, [&] {
        HWND box = findThreadWindow(L"#32770");
        // A set owner doubles as "already read", so the timer acts on the box once.
        if (!box || owner) return;
        owner = GetWindow(box, GW_OWNER);
        wchar_t buffer[256] = {};
        GetWindowTextW(box, buffer, 256);
        shownTitle = buffer;
        GetDlgItemTextW(box, 0xFFFF, buffer, 256);  // the message box's text control
        shownText = buffer;
        PostMessageW(box, WM_CLOSE, 0, 0);
    });
    // Returns once the timer's WM_CLOSE has closed the box.
    window->ShowErrorBox(title, text);
    EXPECT_EQ(owner, handleOf(*window));
    EXPECT_EQ(shownTitle, platform::win32::toUtf16(title));
    EXPECT_EQ(shownText, platform::win32::toUtf16(text));
}

// Sign-out: the system asks, then tells. The work is done when it tells,
// not when it asks (the sign-out may still be cancelled), and only then.
// (Wine keeps no block reasons, so the one shown meanwhile is not read back.)
TEST(MainWindow, SessionEndFinishesTheWorkWhenTheSessionReallyEnds) {
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    HWND hwnd = handleOf(*window);
    int asked = 0, finished = 0;
    window->OnSessionEnd(
        [&] {
            ++asked;
            return true;
        },
        "Finishing a screen recording", [&] { ++finished; });
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "never refuses";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(finished, 0);
    // A wParam of FALSE means the session is not ending, so the work must not run.
    SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // cancelled by another program
    EXPECT_EQ(finished, 0);

    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(finished, 1);
    // A second session-end notice must not run the work again.
    SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(finished, 1) << "once";
}

// A question raised when background work ends, while the user works in
// another program: the box comes to the front rather than opening behind.
TEST(MainWindow, MessageBoxesComeToTheFront) {
    // Both box styles are checked at compile time to include MB_SETFOREGROUND.
    static_assert(platform::win32::kErrorBoxStyle & MB_SETFOREGROUND);
    static_assert(platform::win32::kQuestionBoxStyle & MB_SETFOREGROUND);
    auto window = newMainWindow();
    ASSERT_TRUE(window);
    // The other program: a visible window of another thread, in front.
    HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND other = nullptr;
    // The other thread creates the window and pumps its own messages. MsgWaitForMultipleObjects
    // wakes on input or when done is signalled, so the window stays responsive until it is
    // destroyed.
    std::thread program([&] {
        other = CreateWindowExW(0, L"STATIC", L"other program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(other);
        SetEvent(shown);
        while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        DestroyWindow(other);
    });
    WaitForSingleObject(shown, INFINITE);
    // The box is shown only after the other window is confirmed in front.
    ASSERT_TRUE(testing::pumpUntil([&] { return GetForegroundWindow() == other; }));

    bool inFront = false, seen = false;
    ThreadTimer timer(10, [&] {
        HWND box = findThreadWindow(L"#32770");
        if (!box || seen) return;
        seen = true;
        inFront = GetForegroundWindow() == box;
        // Answering No makes AskYesNo return false.
        PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    EXPECT_FALSE(window->AskYesNo("Mivra", "Download FFmpeg?"));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(inFront) << "the question opened behind the other program";
    SetEvent(done);
    program.join();
    CloseHandle(shown);
    CloseHandle(done);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
