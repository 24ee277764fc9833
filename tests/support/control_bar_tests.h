// What both backends' control bars must do, shared by their test programs
// (each includes this header once). The including file first defines
// mivra::testing::ControlBarPlatform, the small part that differs:
//   static const Rect kBar;                          where the bar is opened
//   static constexpr std::chrono::milliseconds kTwoTicksAtLeast;
//                                                    the shortest time two of
//                                                    the platform's timer
//                                                    ticks can take
//   Result<std::unique_ptr<platform::ControlBarWindow>>
//       openWindow(const Rect&, const Rect&, platform::ControlBarHandler);
//   void waitShown();                                the bar is on the screen
//   void pointerTo(Point), press(Point), release(Point);
//                                                    the pointer at a point
//                                                    in bar coordinates,
//                                                    which may lie beyond it
//   void pointerAway();                              far from the bar
//   bool barGone();                                  its window is no more
//   bool pump(const std::function<bool()>&, int ms); runs the UI loop until
//                                                    the condition holds
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/image.h"
#include "platform/layered.h"

namespace mivra::testing {

class ControlBar : public ::testing::Test, protected ControlBarPlatform {
protected:
    using Kind = platform::ControlBarEvent::Kind;
    static inline const Rect kHand{{102, 12}, {128, 38}};

    // Opens the bar with an opaque grey picture whose top-left pixel is clear.
    void openBar() {
        auto made = openWindow(kBar, kHand, [this](const platform::ControlBarEvent& e) {
            if (e.kind == Kind::Timer) {
                ++ticks;
                return;
            }
            seen.push_back(e);
            if (onEvent) onEvent(e);
        });
        ASSERT_TRUE(made) << made.error().text;
        bar = std::move(made).value();
        RgbaImage picture(kBar.width(), kBar.height());
        for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            const uint8_t grey[4] = {0x50, 0x50, 0x50, 0xFF};
            std::memcpy(&picture.pixels[i], grey, 4);
        }
        std::memset(picture.at(0, 0), 0, 4);
        bar->Blit(picture);
        waitShown();
    }

    void click(Point p) {
        press(p);
        release(p);
    }
    // Waits for an event of the kind, true when it came.
    bool waitFor(Kind kind, size_t from = 0) {
        return pump(
            [&] {
                for (size_t i = from; i < seen.size(); ++i) {
                    if (seen[i].kind == kind) return true;
                }
                return false;
            },
            3000);
    }
    const platform::ControlBarEvent* last(Kind kind) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->kind == kind) return &*it;
        }
        return nullptr;
    }
    size_t count(Kind kind) const {
        size_t n = 0;
        for (const auto& e : seen) n += e.kind == kind;
        return n;
    }

    std::unique_ptr<platform::ControlBarWindow> bar;
    std::vector<platform::ControlBarEvent> seen;
    std::function<void(const platform::ControlBarEvent&)> onEvent;
    int ticks = 0;
};

TEST_F(ControlBar, MovesAndLeavingArriveInBarCoordinates) {
    openBar();
    pointerTo({10, 20});
    ASSERT_TRUE(waitFor(Kind::MouseMove));
    EXPECT_EQ(last(Kind::MouseMove)->p, (Point{10, 20}));
    pointerTo({115, 25});
    ASSERT_TRUE(pump([&] { return last(Kind::MouseMove)->p == Point{115, 25}; }, 3000));
    EXPECT_EQ(last(Kind::MouseLeave), nullptr);
    pointerAway();
    ASSERT_TRUE(waitFor(Kind::MouseLeave));
}

TEST_F(ControlBar, ReleaseComesBackToTheBarWhereverThePressWas) {
    openBar();
    // Pressed on the panel, released over the button.
    press({20, 20});
    release({110, 20});
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    EXPECT_EQ(last(Kind::LeftUp)->p, (Point{110, 20}));
    EXPECT_TRUE(kHand.contains(last(Kind::LeftUp)->p));

    // Pressed on the button, released beyond the bar: the release still
    // comes here, outside the button.
    const size_t from = seen.size();
    press({110, 20});
    release({400, 300});
    ASSERT_TRUE(waitFor(Kind::LeftUp, from));
    EXPECT_EQ(last(Kind::LeftUp)->p, (Point{400, 300}));
    EXPECT_FALSE(kHand.contains(last(Kind::LeftUp)->p));
}

TEST_F(ControlBar, TicksOnceASecond) {
    // Timed from before the bar exists, so that waiting for it to be shown
    // cannot make the ticks look early.
    const auto start = std::chrono::steady_clock::now();
    openBar();
    ASSERT_TRUE(pump([&] { return ticks >= 2; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTwoTicksAtLeast);
}

TEST_F(ControlBar, HandlerMayCloseTheBar) {
    openBar();
    onEvent = [&](const platform::ControlBarEvent& e) {
        if (e.kind == Kind::LeftUp) bar.reset();
    };
    click({110, 20});
    ASSERT_TRUE(waitFor(Kind::LeftUp));
    EXPECT_EQ(bar, nullptr);
    EXPECT_TRUE(barGone());
    // Nothing arrives from the closed bar: the loop is given time to deliver
    // whatever it still had.
    pointerTo({120, 30});
    const size_t events = seen.size();
    pump([] { return false; }, 300);
    EXPECT_EQ(seen.size(), events);
    EXPECT_EQ(count(Kind::LeftUp), 1u);
}

}  // namespace mivra::testing
