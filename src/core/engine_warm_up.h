// When the web engine is started ahead of its first window, and when it is let
// go again. A cold engine takes longer to start than a user takes to pick a
// region, so it is started as soon as a window may follow: when the region
// selection shows (a screenshot or a recording ends in the results window)
// and when the tray menu opens (Settings), and again when a recording stops
// (its results window follows once the file is finished, and a recording
// outlasts the quiet period), and when a screenshot is taken without the
// selection (the whole screen, the last region: its results window follows
// once the picture is saved). While the program only idles in
// the tray nothing is started, and what a warm-up started is let go once no
// window has needed it for the quiet period: a selection ended by Escape
// leaves nothing loaded.
#pragma once

#include <chrono>

namespace mivra {

enum class WarmEvent {
    SelectionShown,    // the region selection is on screen
    TrayMenuOpened,    // the tray's menu is about to show
    RecordingStopped,  // a recording was stopped and is being finished
    CaptureStarted,    // a screenshot without the selection is being taken
    SelectionEnded,    // the selection is gone, whatever its outcome
    WindowOpened,      // a web window was opened
    WindowClosed,      // a web window is gone
    QuietCheck,        // the quiet period may have passed (a timer)
};

enum class WarmAction {
    None,
    Start,    // start the engine in the background
    Release,  // let go of what Start started
};

class EngineWarmUp {
public:
    using Clock = std::chrono::steady_clock;

    explicit EngineWarmUp(Clock::duration quiet) : quiet_(quiet) {}

    // What to do about `event`, which happened at `now`.
    WarmAction On(WarmEvent event, Clock::time_point now);

    // A warm-up is held: Start was answered and Release not yet.
    bool holding() const { return holding_; }
    // When a QuietCheck may answer Release, if nothing else happens first;
    // meaningful while holding.
    Clock::time_point quietEnds() const { return neededAt_ + quiet_; }

private:
    const Clock::duration quiet_;
    bool holding_ = false;
    bool selecting_ = false;
    int windows_ = 0;
    Clock::time_point neededAt_{};  // the last moment a window was or might have been needed
};

}  // namespace mivra
