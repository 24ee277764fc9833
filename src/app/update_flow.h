// The self-update feature: one update attempt at a time (check, download,
// swap, start the restart helper and quit), each phase reported to the page
// that asked for it as an update event ({"phase", "status", "message", "pct",
// "speed", "done", "total"}).
//
// Threads: Updater::Start may be called from any thread (the settings
// window's binding calls it); Stop from the UI thread (Quit). An attempt runs
// on a task of the runner it was given and reaches the application only
// through the hooks it was built with, never after Stop has returned.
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
class WebWindow;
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

// The feature as the application holds it.
class Updater {
public:
    // What an attempt asks of the application.
    struct Hooks {
        // The text of a key in the current language; any thread.
        std::function<std::string(std::string_view key)> text;
        // Hands Quit to the UI thread without waiting for it.
        std::function<void()> quit;
    };

    // Removes what the last update left beside the executable.
    Updater(std::shared_ptr<const UpdateSystem> system, TaskRunner& tasks, Hooks hooks);
    // Stops the attempt.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts an attempt reporting to `window` (null: nowhere): "started", or
    // "busy" while one runs or once the runner takes no more tasks.
    std::string Start(bool force, std::shared_ptr<WebWindow> window);
    // The attempt reaches the application no more; one swapping the files
    // finishes that first, so the executable's name always holds a program.
    void Stop();

private:
    const std::shared_ptr<const UpdateSystem> system_;
    TaskRunner& tasks_;
    const Hooks hooks_;
    // Shared with the attempt's task, which ends after Stop returns.
    const std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<UpdateStop> stop_ = std::make_shared<UpdateStop>();
};

}  // namespace mivra
