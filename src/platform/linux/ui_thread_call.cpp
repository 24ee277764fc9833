/*
 * Runs Status-returning work on the UI thread for callers on any thread, waiting only for a
 * bounded time. A QueuedCall is shared between the caller and the queued lambda. It moves through
 * Queued, Running, Done or Withdrawn under its mutex, so whichever side takes the lock first
 * decides whether the work runs.
 */
#include "platform/linux/ui_thread_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

struct QueuedCall {
    enum class State { Queued, Running, Done, Withdrawn };
    std::mutex mu;
    std::condition_variable cv;
    State state = State::Queued;
    std::function<Status()> work;
    Status result;
};

}  // namespace

Status UiThreadCaller::call(std::function<Status()> work, std::chrono::milliseconds wait, const Error& timedOut) const {
    if (onUiThread()) return work();
    // The lambda keeps its own reference, so the call state outlives a caller that has already
    // given up waiting.
    auto c = std::make_shared<QueuedCall>();
    c->work = std::move(work);
    // Always queued: g_main_context_invoke would run the work right here
    // whenever the UI thread is not inside its loop.
    invokeOnUiThread([c] {
        {
            std::lock_guard lock(c->mu);
            if (c->state == QueuedCall::State::Withdrawn) return;
            c->state = QueuedCall::State::Running;
        }
        Status result = c->work();
        std::lock_guard lock(c->mu);
        c->result = std::move(result);
        c->state = QueuedCall::State::Done;
        c->cv.notify_all();
    });
    std::unique_lock lock(c->mu);
    c->cv.wait_for(lock, wait, [&] { return c->state == QueuedCall::State::Done; });
    // While the lock is held the lambda cannot start, so marking the call Withdrawn here makes it
    // skip the work. Running means it has started and is waited for below.
    if (c->state == QueuedCall::State::Queued) {
        c->state = QueuedCall::State::Withdrawn;
        return timedOut;
    }
    c->cv.wait(lock, [&] { return c->state == QueuedCall::State::Done; });
    return c->result;
}

}  // namespace mivra::platform::linux_backend
