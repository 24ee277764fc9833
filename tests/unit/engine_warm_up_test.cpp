/*
 * Replays scripted event timelines through EngineWarmUp and checks the action it answers at each
 * step. Every case starts a fresh EngineWarmUp with a 30-second quiet period and feeds each event
 * with a time point offset from a fixed start. The scripts expect Start whenever a selection, a
 * tray menu, a capture or a stopped recording arrives while nothing is held. They expect Release
 * at the first QuietCheck that comes a full quiet period after the last use ended, with no window
 * left open.
 */
#include "core/engine_warm_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using std::chrono::seconds;
using E = WarmEvent;
using A = WarmAction;

// One thing that happens, at a second of the script, and what it must bring.
struct Step {
    int at;  // seconds since the program started
    WarmEvent event;
    WarmAction want;
};

// A named script. Its steps run in order on one EngineWarmUp, so each answer depends on every
// event before it.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// The quiet period the cases are written for.
constexpr seconds kQuiet{30};

TEST(EngineWarmUp, DecidesWhenToStartAndWhenToLetGo) {
    // Boundaries are exact: a selection that ended at 14 gives no release at 43 and a release at
    // 44 = 14 + 30. Open windows are counted, so closing one of two keeps the engine until the
    // second closes at 101, and the release comes at 131.
    const Case cases[] = {
        {"idling in the tray starts nothing",
         {{0, E::QuietCheck, A::None}, {600, E::QuietCheck, A::None}, {3600, E::QuietCheck, A::None}}},
        {"the selection starts the engine; Escape lets go after the quiet period",
         {{10, E::SelectionShown, A::Start},
          {14, E::SelectionEnded, A::None},
          {43, E::QuietCheck, A::None},
          {44, E::QuietCheck, A::Release},
          {45, E::QuietCheck, A::None},
          {600, E::QuietCheck, A::None}}},
        {"a long selection keeps the engine however long it stays",
         {{10, E::SelectionShown, A::Start},
          {100, E::QuietCheck, A::None},
          {101, E::SelectionEnded, A::None},
          {130, E::QuietCheck, A::None},
          {131, E::QuietCheck, A::Release}}},
        {"the results window uses the engine; its closing starts the quiet period",
         {{10, E::SelectionShown, A::Start},
          {12, E::SelectionEnded, A::None},
          {12, E::WindowOpened, A::None},
          {300, E::QuietCheck, A::None},
          {400, E::WindowClosed, A::None},
          {429, E::QuietCheck, A::None},
          {430, E::QuietCheck, A::Release}}},
        {"the tray menu starts the engine for Settings; a dismissed menu lets go",
         {{5, E::TrayMenuOpened, A::Start}, {34, E::QuietCheck, A::None}, {35, E::QuietCheck, A::Release}}},
        {"a menu reopened while warm starts nothing new and the quiet period starts again",
         {{5, E::TrayMenuOpened, A::Start},
          {25, E::TrayMenuOpened, A::None},
          {35, E::QuietCheck, A::None},
          {55, E::QuietCheck, A::Release}}},
        {"one window of two closed keeps the engine",
         {{0, E::TrayMenuOpened, A::Start},
          {1, E::WindowOpened, A::None},
          {2, E::SelectionShown, A::None},
          {3, E::SelectionEnded, A::None},
          {3, E::WindowOpened, A::None},
          {10, E::WindowClosed, A::None},
          {100, E::QuietCheck, A::None},
          {101, E::WindowClosed, A::None},
          {131, E::QuietCheck, A::Release}}},
        {"after letting go, the next selection starts the engine again",
         {{0, E::SelectionShown, A::Start},
          {1, E::SelectionEnded, A::None},
          {31, E::QuietCheck, A::Release},
          {50, E::SelectionShown, A::Start},
          {51, E::SelectionEnded, A::None},
          {81, E::QuietCheck, A::Release}}},
        {"a recording outlasts the quiet period; its stop starts the engine for its results window",
         {{0, E::SelectionShown, A::Start},
          {1, E::SelectionEnded, A::None},
          {31, E::QuietCheck, A::Release},
          {300, E::RecordingStopped, A::Start},
          {302, E::WindowOpened, A::None},
          {400, E::QuietCheck, A::None}}},
        {"a screenshot without the selection starts the engine for its results window",
         {{0, E::CaptureStarted, A::Start},
          {0, E::WindowOpened, A::None},
          {100, E::QuietCheck, A::None},
          {101, E::WindowClosed, A::None},
          {131, E::QuietCheck, A::Release},
          {200, E::CaptureStarted, A::Start},
          {230, E::QuietCheck, A::Release}}},
        {"a window opened without a warm-up holds nothing to let go",
         {{0, E::WindowOpened, A::None}, {1, E::WindowClosed, A::None}, {100, E::QuietCheck, A::None}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWarmUp warm(kQuiet);
        // An hour past the clock's zero point, so no scripted time falls on a default-constructed
        // time point.
        const auto start = EngineWarmUp::Clock::time_point{} + std::chrono::hours(1);
        for (const Step& s : c.steps) {
            EXPECT_EQ(warm.On(s.event, start + seconds(s.at)), s.want) << "at " << s.at << " s";
        }
    }
}

TEST(EngineWarmUp, HoldsFromStartToRelease) {
    EngineWarmUp warm(kQuiet);
    const auto t0 = EngineWarmUp::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_FALSE(warm.holding());
    ASSERT_EQ(warm.On(E::SelectionShown, t0), A::Start);
    EXPECT_TRUE(warm.holding());
    // The quiet period runs from the selection's end: 2 + 30 gives t0 + 32 s.
    warm.On(E::SelectionEnded, t0 + seconds(2));
    EXPECT_EQ(warm.quietEnds(), t0 + seconds(32)) << "when a timer should look again";
    // A check at exactly quietEnds already releases, so the boundary is inclusive.
    ASSERT_EQ(warm.On(E::QuietCheck, warm.quietEnds()), A::Release);
    EXPECT_FALSE(warm.holding());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
