// Helpers for tests that drive real windows and message loops under Wine.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/win32/win32_backend.h"

namespace mivra::testing {

// The width in pixels of an icon's colour picture, 0 for no icon.
inline int iconWidth(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bm.bmWidth;
}

// Dispatches the thread's messages until `done` holds or the time is up;
// returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// A timer of the calling thread whose action runs in whatever loop
// dispatches the thread's messages, nested loops included, until stopped.
class ThreadTimer {
public:
    ThreadTimer(UINT intervalMs, std::function<void()> action) {
        id_ = SetTimer(nullptr, 0, intervalMs, onTimer);
        actions()[id_] = std::move(action);
    }
    ~ThreadTimer() { stop(); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    void stop() {
        if (!id_) return;
        KillTimer(nullptr, id_);
        actions().erase(id_);
        id_ = 0;
    }

private:
    static std::map<UINT_PTR, std::function<void()>>& actions() {
        static std::map<UINT_PTR, std::function<void()>> map;
        return map;
    }
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
        auto it = actions().find(id);
        if (it == actions().end()) return;
        std::function<void()> action = it->second;  // it may stop itself
        action();
    }

    UINT_PTR id_ = 0;
};

// A visible window of this thread with the given class ("#32770" for message
// boxes, "#32768" for popup menus), or null.
inline HWND findThreadWindow(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found;
    } search{className, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (std::wstring(name) != s->className || !IsWindowVisible(hwnd)) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace mivra::testing
