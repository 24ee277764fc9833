// Work handed to the UI thread: it runs there and nowhere else, and a caller
// told "timed out" can rely on it never running.
#include "platform/linux/ui_thread_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/pump_loop.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using namespace std::chrono_literals;

const Error kTimedOut{"timed out"};

// Runs the UI loop until everything queued so far at default priority has
// been dispatched: an idle source of lower priority runs only after those.
void drainUiQueue() {
    bool reached = false;
    g_idle_add(
        [](gpointer p) -> gboolean {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
        },
        &reached);
    ASSERT_TRUE(testing::pumpUntil([&] { return reached; }, 10000));
}

TEST(UiThreadCaller, WorkNotStartedInTimeIsWithdrawnAndNeverRuns) {
    UiThreadCaller ui;  // this thread is the UI thread; its loop is not running
    std::atomic<bool> ran{false};
    std::atomic<bool> ranOffUiThread{false};
    Status result;
    std::thread worker([&] {
        result = ui.call(
            [&] {
                ran = true;
                ranOffUiThread = !ui.onUiThread();
                return Status{};
            },
            20ms, kTimedOut);
    });
    worker.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "timed out");
    EXPECT_FALSE(ranOffUiThread) << "the worker never runs the work itself";
    drainUiQueue();
    EXPECT_FALSE(ran) << "a reported time-out means the work never happens";
}

TEST(UiThreadCaller, AnotherThreadsWorkRunsOnTheUiThreadWithItsOwnResult) {
    UiThreadCaller ui;
    std::thread::id ranOn;
    std::atomic<bool> finished{false};
    Status result;
    std::thread worker([&] {
        result = ui.call(
            [&] {
                ranOn = std::this_thread::get_id();
                return Status{Error{"refused"}};
            },
            10s, kTimedOut);
        finished = true;
    });
    const bool done = testing::pumpUntil([&] { return finished.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "refused");
}

TEST(UiThreadCaller, TheUiThreadRunsItsOwnWorkAtOnce) {
    UiThreadCaller ui;
    bool ran = false;
    Status result = ui.call(
        [&] {
            ran = true;
            return Status{};
        },
        0ms, kTimedOut);
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(ran);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
