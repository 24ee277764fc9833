// The screenshot timer's countdown: what a start, a tick of the clock, the
// screenshot hotkey and quitting do to it, and what the tray tooltip says
// meanwhile. Pure; the App owns one on the UI thread and feeds it ticks a
// second apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mivra {

enum class CountdownStep {
    None,    // nothing to do (a stale tick, nothing running)
    Show,    // the remaining seconds changed or the countdown began: show them
    Cancel,  // the countdown ended without a picture
    Fire,    // it reached zero: open the overlay now
};

class Countdown {
public:
    // Starts counting `seconds` down (Show); a start while one runs cancels
    // it instead (Cancel), so the tray item works as a switch. A delay
    // below one second counts one.
    CountdownStep start(int64_t seconds);
    // One second has passed for the countdown of `generation`. A tick of an
    // earlier countdown, or one after it ended, does nothing.
    CountdownStep tick(uint64_t generation);
    // The screenshot hotkey: Cancel while counting, else None (the hotkey
    // then takes its screenshot as usual).
    CountdownStep press();
    // Ends it without a picture (quitting, another capture begins);
    // Cancel when one was running.
    CountdownStep stop();

    bool running() const { return remaining_ > 0; }
    int64_t remaining() const { return remaining_; }
    // Names the running countdown; its ticks carry it.
    uint64_t generation() const { return generation_; }

private:
    int64_t remaining_ = 0;
    uint64_t generation_ = 0;
};

// `pattern` with each "{n}" replaced by `seconds`.
std::string withSeconds(std::string_view pattern, int64_t seconds);

}  // namespace mivra
