// One update attempt at a time: check, download, swap, start the restart
// helper and quit, each phase reported to the page that asked for it as an
// update event ({"phase", "status", "message", "pct", "speed", "done",
// "total"}).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace mivra {

class TaskRunner;
struct UpdateSystem;

// Lets Quit end an attempt at a safe point. Once stopped, an attempt gives
// up its transfer, leaves its download behind no more than a failed one
// does, and calls none of its flow's hooks (which reach the application)
// again. stop() waits for a step in progress that must not be cut: a hook's
// call, or the swap of the executable's files with the start of the restart
// helper, so the executable's name never stays without a program.
class UpdateStop {
public:
    // Any thread; returns once no step is running and none will start.
    void stop();
    bool stopped() const { return stopped_.load(); }
    // Runs `step` unless stopped, stop() waiting for it; false when stopped.
    bool unlessStopped(const std::function<void()>& step);

private:
    std::atomic<bool> stopped_{false};
    std::mutex step_;  // held while a step runs
};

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
    // Quit's way to end the attempt; null: it runs to its end.
    std::shared_ptr<UpdateStop> stop;
    // The system the attempt works on; null: every step fails.
    std::shared_ptr<const UpdateSystem> system;
};

// "busy" when an attempt runs (or the runner no longer takes tasks), else
// starts one on `tasks` and answers "started" at once. busy is set until the
// attempt ends. Closing the runner stops the attempt through flow.stop and
// waits for its task.
std::string startUpdateCheck(const std::shared_ptr<std::atomic<bool>>& busy, bool force, UpdateFlow flow,
                             TaskRunner& tasks);

// The attempt itself (on its background task).
void runUpdate(const UpdateFlow& flow, bool force);

}  // namespace mivra
