#include "core/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;

// A log the tasks, their stops and the test write to from several threads,
// with a wait for an entry to appear.
class EventLog {
public:
    void add(const std::string& e) {
        std::lock_guard lock(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
    void waitFor(const std::string& e) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// A gate a task waits at until the test or a stop opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Gives each task a thread the test joins.
struct JoinedThreads {
    std::vector<std::thread> threads;
    TaskRunner::Starter starter() {
        return [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
    }
    ~JoinedThreads() {
        for (auto& t : threads) t.join();
    }
};

// Close refuses new tasks, stops the stoppable ones oldest first, and only
// then waits, for every task: one that cannot be stopped runs to its end.
TEST(TaskRunnerTest, CloseStopsOldestFirstThenWaitsForEveryTask) {
    EventLog log;
    Gate finishing, first, second;
    JoinedThreads threads;
    TaskRunner runner(threads.starter());
    ASSERT_TRUE(runner.Run([&] {
        log.add("finishing begun");
        finishing.wait();
        log.add("finishing ended");
    }));
    ASSERT_TRUE(runner.Run(
        [&] {
            log.add("first begun");
            first.wait();
            log.add("first ended");
        },
        [&] {
            log.add("stop first");
            EXPECT_FALSE(runner.Run([&] { log.add("late task"); })) << "refused before the stops run";
            first.open();
        }));
    ASSERT_TRUE(runner.Run(
        [&] {
            log.add("second begun");
            second.wait();
            log.add("second ended");
        },
        [&] {
            log.add("stop second");
            second.open();
        }));
    for (const char* e : {"finishing begun", "first begun", "second begun"}) log.waitFor(e);
    EXPECT_EQ(runner.running(), 3);

    std::thread closer([&] {
        runner.Close();
        log.add("closed");
    });
    // The stopped tasks end; the one being finished is still waited for.
    while (runner.running() != 1) std::this_thread::yield();
    EXPECT_THAT(log.events(), ::testing::Not(::testing::Contains("closed")));
    log.add("finishing released");
    finishing.open();
    closer.join();

    auto events = log.events();
    std::vector<std::string> stops;
    std::copy_if(events.begin(), events.end(), std::back_inserter(stops),
                 [](const std::string& e) { return e.rfind("stop ", 0) == 0; });
    EXPECT_THAT(stops, ElementsAre("stop first", "stop second")) << "in start order";
    EXPECT_EQ(events.back(), "closed");
    EXPECT_EQ(events[events.size() - 2], "finishing ended");
    EXPECT_EQ(std::count(events.begin(), events.end(), "late task"), 0);
    EXPECT_EQ(runner.running(), 0);
}

// Tasks handed out but not yet begun when the runner closes: a stoppable one
// never runs and is not waited for, one that must finish runs and is.
TEST(TaskRunnerTest, ATaskNotYetBegunRunsAtCloseOnlyIfItMustFinish) {
    std::vector<std::function<void()>> handed;
    TaskRunner runner([&](std::function<void()> task) { handed.push_back(std::move(task)); });
    bool stoppableRan = false, stopCalled = false;
    std::atomic<bool> mustRan{false};
    ASSERT_TRUE(runner.Run([&] { stoppableRan = true; }, [&] { stopCalled = true; }));
    ASSERT_TRUE(runner.Run([&] { mustRan = true; }));
    ASSERT_EQ(handed.size(), 2u);

    std::thread closer([&] { runner.Close(); });
    // The task that must finish is run only now, by its late thread; Close
    // cannot have returned without it.
    handed[1]();
    closer.join();
    EXPECT_TRUE(mustRan);
    EXPECT_FALSE(stopCalled) << "nothing to stop in a task that never began";
    handed[0]();
    EXPECT_FALSE(stoppableRan) << "began after the close";
    EXPECT_EQ(runner.running(), 0);
}

TEST(TaskRunnerTest, AClosedRunnerRefusesTasksWithoutRunningThem) {
    int starts = 0;
    TaskRunner runner([&](std::function<void()> task) {
        ++starts;
        task();
    });
    runner.Close();
    bool ran = false, stopped = false;
    EXPECT_FALSE(runner.Run([&] { ran = true; }));
    EXPECT_FALSE(runner.Run([&] { ran = true; }, [&] { stopped = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(starts, 0);
    runner.Close();  // again: nothing left to wait for
}

// What a starter drops without running, or fails to start, counts as ended:
// Close does not wait for it.
TEST(TaskRunnerTest, ATaskWithoutAThreadCountsAsEnded) {
    struct Case {
        const char* name;
        TaskRunner::Starter starter;
        bool accepted;
    };
    const Case cases[] = {
        {"dropped", [](std::function<void()>) {}, true},
        {"no thread",
         [](std::function<void()>) {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRunner runner(c.starter);
        auto held = std::make_shared<int>(0);
        EXPECT_EQ(runner.Run([held] {}), c.accepted);
        EXPECT_EQ(runner.running(), 0);
        EXPECT_EQ(held.use_count(), 1) << "the task's captures are gone";
        runner.Close();
    }
}

// With threads of their own: every task runs, and what a task captured is
// gone by the time Close returns, so its owner may destroy what it refers to.
TEST(TaskRunnerTest, OwnThreadsRunEveryTaskAndReleaseItsCapturesBeforeClose) {
    auto held = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    {
        TaskRunner runner;
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(runner.Run([held, &ran] { ++ran; }));
        }
        runner.Close();
        EXPECT_EQ(ran.load(), 16);
        EXPECT_EQ(held.use_count(), 1);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
