#include "app/update_flow.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/task_runner.h"
#include "core/update.h"
#include "web/web_window.h"

namespace mivra {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// At most one progress event per this interval, besides the last one.
constexpr auto kProgressInterval = std::chrono::milliseconds(80);

// Runs a step that reaches the application unless the attempt was stopped;
// false when stopped.
bool guarded(const UpdateFlow& flow, const std::function<void()>& step) {
    if (!flow.stop) {
        step();
        return true;
    }
    return flow.stop->unlessStopped(step);
}

bool stopped(const UpdateFlow& flow) { return flow.stop && flow.stop->stopped(); }

void pushUpdate(const UpdateFlow& flow, const Json& event) {
    if (!flow.target) return;
    std::string encoded;
    try {
        // ASCII only: the text goes into a script, where U+2028 would end a line.
        encoded = event.dump(-1, ' ', true, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return;  // not valid UTF-8: dropped
    }
    flow.target("window.mivraUpdateEvent && window.mivraUpdateEvent(" + encoded + ")");
}

void pushDone(const UpdateFlow& flow, const char* status, std::string_view key) {
    guarded(flow, [&] { pushUpdate(flow, Json{{"phase", "done"}, {"status", status}, {"message", flow.text(key)}}); });
}

// Clears the busy flag when the attempt's task ends, on every path.
class BusyRelease {
public:
    explicit BusyRelease(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
    BusyRelease(const BusyRelease&) = delete;
    BusyRelease& operator=(const BusyRelease&) = delete;
    ~BusyRelease() { busy_->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> busy_;
};

}  // namespace

void UpdateStop::stop() {
    stopped_.store(true);
    std::lock_guard wait(step_);
}

bool UpdateStop::unlessStopped(const std::function<void()>& step) {
    std::lock_guard lock(step_);
    if (stopped_.load()) return false;
    step();
    return true;
}

std::string startUpdateCheck(const std::shared_ptr<std::atomic<bool>>& busy, bool force, UpdateFlow flow,
                             TaskRunner& tasks) {
    bool expected = false;
    if (!busy->compare_exchange_strong(expected, true)) return "busy";
    std::shared_ptr<UpdateStop> stop = flow.stop;
    // The flag goes with the task's function: also a task that never runs
    // (the program quit before it began) leaves it free.
    auto release = std::make_shared<const BusyRelease>(busy);
    const bool started = tasks.Run([release, force, flow = std::move(flow)] { runUpdate(flow, force); },
                                   [stop] {
                                       if (stop) stop->stop();
                                   });
    return started ? "started" : "busy";
}

void runUpdate(const UpdateFlow& flow, bool force) {
    const UpdateSystem none;
    const UpdateSystem& sys = flow.system ? *flow.system : none;
    const Cancelled cancelled = [&flow] { return stopped(flow); };
    if (cancelled()) return;
    if (!force) {
        auto needed = NeedsUpdate(sys, cancelled);
        if (!needed) {
            pushDone(flow, "error", "about.checkFail");
            return;
        }
        if (!*needed) {
            pushDone(flow, "uptodate", "about.uptodate");
            return;
        }
    }
    std::string downloading;
    if (!guarded(flow, [&] {
            downloading = flow.text("about.downloading");
            pushUpdate(flow, Json{{"phase", "start"}, {"message", downloading}});
        })) {
        return;
    }

    const Clock::time_point start = flow.now();
    Clock::time_point lastPush;
    bool pushed = false;
    auto progress = [&](int64_t done, int64_t total) {
        const Clock::time_point now = flow.now();
        if (pushed && now - lastPush < kProgressInterval && done < total) return;
        pushed = true;
        lastPush = now;
        const int64_t pct = total < 1 ? 0 : std::min<int64_t>(done * 100 / total, 100);
        guarded(flow, [&] {
            pushUpdate(flow, Json{{"phase", "progress"},
                                  {"pct", pct},
                                  {"speed", FormatSpeed(done, now - start)},
                                  {"done", done},
                                  {"total", total},
                                  {"message", downloading}});
        });
    };
    auto downloaded = DownloadUpdate(sys, progress, cancelled);
    if (!downloaded) {
        pushDone(flow, "error", "about.dlFail");
        return;
    }
    // The swap and the helper's start are one step for Quit: it waits for
    // them rather than end the program between the two renames.
    Result<std::filesystem::path> exe = Error{"stopped"};
    Status helper;
    const bool ran = guarded(flow, [&] {
        exe = ReplaceRunningExe(sys, *downloaded);
        if (exe) helper = StartRestartHelper(sys, *exe);
    });
    if (!ran || !exe) {
        std::error_code ec;
        std::filesystem::remove(*downloaded, ec);
        pushDone(flow, "error", "about.dlFail");
        return;
    }
    guarded(flow, [&] {
        pushUpdate(flow, Json{{"phase", "restart"}, {"pct", 100}, {"message", flow.text("about.restarting")}});
    });
    if (!helper) {
        pushDone(flow, "error", "about.dlFail");
        return;
    }
    guarded(flow, [&] {
        if (flow.quit) flow.quit();
    });
}

Updater::Updater(std::shared_ptr<const UpdateSystem> system, TaskRunner& tasks, Hooks hooks)
    : system_(system ? std::move(system) : std::make_shared<const UpdateSystem>()),
      tasks_(tasks),
      hooks_(std::move(hooks)) {
    CleanupStaleUpdateFiles(*system_);
}

Updater::~Updater() { Stop(); }

std::string Updater::Start(bool force, std::shared_ptr<WebWindow> window) {
    UpdateFlow flow;
    // Events follow the window while it is open; once it has gone they are lost.
    if (window) {
        flow.target = [weak = std::weak_ptr<WebWindow>(window)](const std::string& script) {
            if (auto w = weak.lock()) w->Eval(script);
        };
    }
    flow.text = hooks_.text;
    flow.quit = hooks_.quit;
    flow.stop = stop_;
    flow.system = system_;
    return startUpdateCheck(busy_, force, std::move(flow), tasks_);
}

void Updater::Stop() { stop_->stop(); }

}  // namespace mivra
