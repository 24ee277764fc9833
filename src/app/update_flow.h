// One update attempt at a time: check, download, swap, start the restart
// helper and quit, each phase reported to the page that asked for it as an
// update event ({"phase", "status", "message", "pct", "speed", "done",
// "total"}).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace mivra {

// What an attempt reports to and asks of the application.
struct UpdateFlow {
    // Runs a script in the window the attempt reports to; empty: none.
    std::function<void(const std::string& script)> target;
    // The text of a key in the current language.
    std::function<std::string(std::string_view key)> text;
    // Hands Quit to the UI thread without waiting for it.
    std::function<void()> quit;
    // The clock of the progress throttle and the speed.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// "busy" when an attempt runs, else starts one through runTask and answers
// "started" at once. busy is set until the attempt ends.
std::string startUpdateCheck(std::atomic<bool>& busy, bool force, UpdateFlow flow,
                             const std::function<void(std::function<void()>)>& runTask);

// The attempt itself (on its background task).
void runUpdate(const UpdateFlow& flow, bool force);

}  // namespace mivra
