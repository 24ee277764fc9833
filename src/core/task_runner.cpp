#include "core/task_runner.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace mivra {

struct TaskRunner::State {
    struct entry {
        std::function<void()> stop;
        bool stoppable = false;
        bool begun = false;
    };
    std::mutex mu;
    std::condition_variable ended;
    bool closed = false;
    uint64_t nextID = 0;
    int live = 0;
    std::map<uint64_t, entry> tasks;  // by start order: Close stops the oldest first

    // The task's end: counted once, whether it ran, was dropped unrun or was
    // given up by Close before it began.
    void finish(uint64_t id) {
        std::lock_guard lock(mu);
        if (tasks.erase(id) == 0) return;
        --live;
        ended.notify_all();
    }
};

namespace {

// Held by the task's function; its end is the task's end, also when a
// starter drops the function without running it.
struct ticket {
    ticket(std::function<void(uint64_t)> finish, uint64_t id) : finish(std::move(finish)), id(id) {}
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    ~ticket() { finish(id); }

    std::function<void(uint64_t)> finish;
    uint64_t id;
};

}  // namespace

TaskRunner::TaskRunner(Starter start) : start_(std::move(start)), state_(std::make_shared<State>()) {
    if (!start_) start_ = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

TaskRunner::~TaskRunner() { Close(); }

bool TaskRunner::Run(std::function<void()> work) { return start(std::move(work), nullptr, false); }

bool TaskRunner::Run(std::function<void()> work, std::function<void()> stop) {
    return start(std::move(work), std::move(stop), true);
}

bool TaskRunner::start(std::function<void()> work, std::function<void()> stop, bool stoppable) {
    uint64_t id;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed) return false;
        id = ++state_->nextID;
        state_->tasks[id] = {std::move(stop), stoppable, false};
        ++state_->live;
    }
    const std::shared_ptr<State> st = state_;
    auto held = std::make_shared<ticket>([st](uint64_t done) { st->finish(done); }, id);
    std::function<void()> task = [st, held = std::move(held), work = std::move(work)]() mutable {
        if (!held) return;  // a copy that already ran
        bool go = false;
        {
            std::lock_guard lock(st->mu);
            auto it = st->tasks.find(held->id);
            if (it != st->tasks.end()) {
                it->second.begun = true;
                go = true;
            }
        }
        if (go) work();
        // What the task holds goes before its end is told: Close's caller may
        // destroy what those captures refer to as soon as it returns.
        work = nullptr;
        held.reset();
    };
    try {
        start_(std::move(task));
    } catch (const std::system_error&) {
        // No thread: the task's function is gone, and its end was counted.
        return false;
    }
    return true;
}

int TaskRunner::running() const {
    std::lock_guard lock(state_->mu);
    return state_->live;
}

void TaskRunner::Close() {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->closed) {
            state_->closed = true;
            for (auto it = state_->tasks.begin(); it != state_->tasks.end();) {
                State::entry& e = it->second;
                if (e.stoppable && !e.begun) {
                    // Never begun: it will not run, and nothing waits for it.
                    it = state_->tasks.erase(it);
                    --state_->live;
                    continue;
                }
                if (e.stoppable && e.stop) stops.push_back(e.stop);
                ++it;
            }
        }
    }
    for (const auto& stop : stops) stop();
    std::unique_lock lock(state_->mu);
    state_->ended.wait(lock, [this] { return state_->live == 0; });
}

}  // namespace mivra
