/*
 * Runs Countdown through scripted sequences of start, tick, hotkey press and stop. After every
 * step it checks the returned CountdownStep, the remaining seconds and running(). Each tick
 * carries the generation of the countdown it was scheduled for, and an outdated generation gets
 * None, so ticks left over from a cancelled countdown do nothing. A start, a press or a stop while
 * a countdown runs cancels it. The last test checks that withSeconds puts the number into each
 * complete "{n}".
 */
#include "core/countdown.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using S = CountdownStep;

// What happens to the countdown, and what it must answer.
enum class Op {
    Start3,   // the tray item with a 3 s delay
    Start0,   // a delay that is not one
    Tick,     // a second has passed for the countdown started last
    OldTick,  // a tick still under way for the countdown started before that
    Press,    // the screenshot hotkey
    Stop,     // quitting
};

// One action and the answer and remaining seconds expected right after it.
struct Step {
    Op op;
    CountdownStep want;
    int64_t remaining;  // afterwards
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(Countdown, DecidesEachStep) {
    const Case cases[] = {
        {"counts down to the overlay",
         {{Op::Start3, S::Show, 3}, {Op::Tick, S::Show, 2}, {Op::Tick, S::Show, 1}, {Op::Tick, S::Fire, 0}}},
        {"a tick after the overlay fired does nothing",
         {{Op::Start3, S::Show, 3},
          {Op::Tick, S::Show, 2},
          {Op::Tick, S::Show, 1},
          {Op::Tick, S::Fire, 0},
          {Op::Tick, S::None, 0}}},
        {"the hotkey cancels, and the ticks under way find nothing to do",
         {{Op::Start3, S::Show, 3}, {Op::Tick, S::Show, 2}, {Op::Press, S::Cancel, 0}, {Op::Tick, S::None, 0}}},
        {"the hotkey without a countdown is a plain screenshot", {{Op::Press, S::None, 0}}},
        {"the tray item again cancels", {{Op::Start3, S::Show, 3}, {Op::Start3, S::Cancel, 0}}},
        {"a new countdown ignores the old one's ticks",
         {{Op::Start3, S::Show, 3},
          {Op::Tick, S::Show, 2},
          {Op::Press, S::Cancel, 0},
          {Op::Start3, S::Show, 3},
          {Op::OldTick, S::None, 3},
          {Op::Tick, S::Show, 2}}},
        {"quitting during the countdown: it never fires",
         {{Op::Start3, S::Show, 3}, {Op::Stop, S::Cancel, 0}, {Op::Tick, S::None, 0}, {Op::Stop, S::None, 0}}},
        {"a zero delay still shows one second", {{Op::Start0, S::Show, 1}, {Op::Tick, S::Fire, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh countdown with no generation yet.
        Countdown countdown;
        // The generations of the countdowns started last and before that.
        uint64_t latest = 0, older = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            CountdownStep got = S::None;
            switch (step.op) {
                case Op::Start3:
                case Op::Start0:
                    // Start0 asks for no delay, yet the cases expect one second to be shown.
                    got = countdown.start(step.op == Op::Start3 ? 3 : 0);
                    // Generations are recorded only when a countdown really starts. A start that
                    // cancels returns Cancel and keeps both values, so later Ticks still target
                    // the cancelled one and get None.
                    if (got == S::Show) older = std::exchange(latest, countdown.generation());
                    break;
                case Op::Tick:
                    got = countdown.tick(latest);
                    break;
                case Op::OldTick:
                    got = countdown.tick(older);
                    break;
                case Op::Press:
                    got = countdown.press();
                    break;
                case Op::Stop:
                    got = countdown.stop();
                    break;
            }
            EXPECT_EQ(got, step.want) << "step " << i;
            EXPECT_EQ(countdown.remaining(), step.remaining) << "step " << i;
            // Running means exactly that seconds remain, so after Fire or Cancel the count is 0.
            EXPECT_EQ(countdown.running(), step.remaining > 0) << "step " << i;
        }
    }
}

// Every complete "{n}" is replaced, and text with none, or only "{n", stays unchanged. Multibyte
// text around the placeholder is kept as it is.
TEST(Countdown, PutsTheSecondsIntoTheText) {
    const struct {
        const char* pattern;
        int64_t seconds;
        const char* want;
    } cases[] = {
        {"Screenshot in {n} s\u2026", 3, "Screenshot in 3 s\u2026"},
        {"Скриншот через {n} с", 10, "Скриншот через 10 с"},
        {"{n}{n}", 5, "55"},
        {"no place", 5, "no place"},
        {"{n", 5, "{n"},
    };
    for (const auto& c : cases) EXPECT_EQ(withSeconds(c.pattern, c.seconds), c.want) << c.pattern;
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
