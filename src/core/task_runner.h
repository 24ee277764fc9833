// Background work with an owner. Every task the program runs off the UI
// thread (a recording being finished, an edit, a download, an update
// attempt) is started through the TaskRunner of what it belongs to, and
// closing the runner ends them all in one stated order before anything they
// use is destroyed:
//   1. new tasks are refused from then on;
//   2. every running task that can be stopped is asked to stop, oldest
//      first; a stoppable task whose thread has not begun it yet never runs;
//   3. Close waits until every task has ended, the ones that cannot be
//      stopped (a recording being finished) running to their end.
// Run, running and Close may be called from any thread; Close must not be
// called from one of the runner's own tasks, which it would wait for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace mivra {

class TaskRunner {
public:
    // Gives a task a thread to run on; tests hand the tasks out themselves.
    // A task the starter drops without running counts as ended.
    using Starter = std::function<void(std::function<void()> task)>;

    // Without a starter each task gets a thread of its own.
    explicit TaskRunner(Starter start = {});
    // Closes the runner.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // A task that Close waits for: it always runs to its end. False (`work`
    // not run) once the runner is closed or when no thread could be had.
    bool Run(std::function<void()> work);
    // A task that Close asks to end early through `stop`, called on the
    // closing thread while the task may still be running or just ending, so
    // it reaches only what it shares with the task. False as above.
    bool Run(std::function<void()> work, std::function<void()> stop);

    // Tasks started and not yet ended.
    int running() const;

    // Ends every task in the order above and refuses new ones; calling it
    // again only waits.
    void Close();

private:
    struct State;
    bool start(std::function<void()> work, std::function<void()> stop, bool stoppable);

    Starter start_;
    std::shared_ptr<State> state_;  // shared with the tasks, which may be dropped after the runner
};

}  // namespace mivra
