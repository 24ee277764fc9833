// The screenshot timer: a tray item starts a countdown of the delay the
// settings hold, the tray tooltip shows the seconds left, and at zero the
// screenshot overlay opens. The screenshot hotkey, a left click on the icon
// or the item again cancel it.
#include "app/screenshot_command.h"

namespace mivra {

void ScreenshotCommand::ToggleTimer() {
    // A countdown started while a selection is on screen would go off the
    // moment that selection ends.
    if (n_.picker.busy && !countdown_.running()) return;
    const CountdownStep step = countdown_.start(n_.cfg.Get().TimerSeconds);
    showCountdown(step);
    if (step != CountdownStep::Show) return;
    nextTick_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    PostAt(n_.gate, nextTick_, [this, generation = countdown_.generation()] { timerTick(generation); });
}

void ScreenshotCommand::Pressed() {
    const CountdownStep step = countdown_.press();
    if (step == CountdownStep::None) {
        Take();
        return;
    }
    showCountdown(step);
}

void ScreenshotCommand::timerTick(uint64_t generation) {
    const CountdownStep step = countdown_.tick(generation);
    showCountdown(step);
    if (step == CountdownStep::Show) {
        // From the start, not from this tick: a late tick does not put the
        // later ones off.
        nextTick_ += std::chrono::seconds(1);
        PostAt(n_.gate, nextTick_, [this, generation] { timerTick(generation); });
    } else if (step == CountdownStep::Fire) {
        // The screens are read now: a monitor added or moved meanwhile is in
        // the picture as it is.
        Take();
    }
}

void ScreenshotCommand::showCountdown(CountdownStep step) {
    if (step == CountdownStep::None) return;
    n_.tray.ShowCountdown(countdown_.running() ? std::optional(countdown_.remaining()) : std::nullopt);
}

}  // namespace mivra
