// Taking screenshots: over the frozen picture with the selection overlay,
// of the last region again, of every screen, and after the timer's
// countdown. Each shot goes onto the clipboard and into the history folder,
// and is handed to the results window.
//
// Thread rule: UI thread only. The countdown's ticks come back through the
// UiGate a second apart and name their countdown, so one that was
// cancelled, replaced or outlived by Quit does nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/capture_needs.h"
#include "core/countdown.h"
#include "core/image.h"
#include "platform/backend.h"

namespace mivra {

class ScreenshotCommand {
public:
    using Needs = CaptureNeeds;
    explicit ScreenshotCommand(Needs needs) : n_(std::move(needs)) {}

    // The selection overlay over a frozen picture of every screen.
    void Take();
    // A screenshot of the last selected rectangle without the overlay; does
    // nothing before the first selection or once the screens have changed.
    void TakeLastRegion();
    // A screenshot of every screen without the overlay.
    void TakeWholeScreen();
    // The screenshot hotkey and a left click on the icon: they cancel a
    // countdown, else take a screenshot.
    void Pressed();
    // Starts the timer, or cancels the one counting.
    void ToggleTimer();
    // Quit: the ticks still under way find the countdown ended.
    void StopTimer() { countdown_.stop(); }

private:
    void timerTick(uint64_t generation);
    // Shows what `step` changed: the tooltip and the timer item's text.
    void showCountdown(CountdownStep step);
    // Keeps the magnifier's choice of the selection that just ended for the
    // next one; the file is written only when it changed.
    void rememberLoupe(bool shown);
    // Onto the clipboard, into the history folder and to the results.
    void deliver(const RgbaImage& shot);
    std::string t(std::string_view key) const;

    Needs n_;
    // The overlay opens when the countdown reaches zero and captures the
    // screens as they are then; nothing is measured or captured before.
    Countdown countdown_;
    std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace mivra
