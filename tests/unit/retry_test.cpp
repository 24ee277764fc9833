#include "core/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using std::chrono::milliseconds;

// What a user waits for at most before a failure is reported: the clipboard
// within a keypress, a locked file about two seconds, the tray icon for the
// first minutes of a logon.
TEST(RetrySchedule, EachGivesUpWithinItsBudget) {
    struct Case {
        const char* name;
        RetrySchedule schedule;
        milliseconds least, most;
    };
    const Case cases[] = {
        {"clipboard", ClipboardRetryDelay, milliseconds(20), milliseconds(80)},
        {"sharing", SharingRetryDelay, milliseconds(1500), milliseconds(2500)},
        {"tray", TrayRetryDelay, milliseconds(120'000), milliseconds(200'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        milliseconds budget = RetryBudget(c.schedule);
        EXPECT_GE(budget, c.least);
        EXPECT_LE(budget, c.most);
        EXPECT_FALSE(c.schedule(0)) << "no pause before a failure";
        ASSERT_TRUE(c.schedule(1)) << "a first failure is tried again";
        EXPECT_GT(*c.schedule(1), milliseconds(0));
        // Pauses never shrink, so the tries thin out as the wait gets long.
        for (int n = 2; c.schedule(n); ++n) EXPECT_GE(*c.schedule(n), *c.schedule(n - 1)) << n;
    }
}

TEST(RetrySchedule, TrayTriesQuicklyAtFirst) {
    EXPECT_EQ(TrayRetryDelay(1), milliseconds(1000));
    EXPECT_EQ(TrayRetryDelay(10), milliseconds(1000));
    EXPECT_EQ(TrayRetryDelay(11), milliseconds(5000));
}

// A fake system call that fails `failures` times, each failure transient or
// not, and the pauses slept between tries.
struct Flaky {
    int failures;
    bool transientFailures = true;
    int calls = 0;
    std::vector<milliseconds> slept;

    bool run(RetrySchedule schedule) {
        return RetryTransient([this] { return ++calls > failures; }, [this] { return transientFailures; }, schedule,
                              [this](milliseconds pause) { slept.push_back(pause); });
    }
};

TEST(RetryTransient, TriesAgainAfterTransientFailuresOnly) {
    Flaky once{1};
    EXPECT_TRUE(once.run(ClipboardRetryDelay));
    EXPECT_EQ(once.calls, 2);
    EXPECT_EQ(once.slept, std::vector<milliseconds>{milliseconds(5)});

    Flaky first{0};
    EXPECT_TRUE(first.run(ClipboardRetryDelay));
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.slept.empty());

    Flaky denied{5, false};
    EXPECT_FALSE(denied.run(SharingRetryDelay));
    EXPECT_EQ(denied.calls, 1) << "a lasting failure is reported at once";
    EXPECT_TRUE(denied.slept.empty());
}

TEST(RetryTransient, GivesUpWhenTheScheduleEnds) {
    Flaky busy{1000};
    EXPECT_FALSE(busy.run(SharingRetryDelay));
    milliseconds total{0};
    for (milliseconds pause : busy.slept) total += pause;
    EXPECT_EQ(total, RetryBudget(SharingRetryDelay));
    EXPECT_EQ(busy.calls, static_cast<int>(busy.slept.size()) + 1) << "one try after the last pause";

    Flaky lastChance{7};
    EXPECT_TRUE(lastChance.run(SharingRetryDelay)) << "the try after the last pause counts";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
