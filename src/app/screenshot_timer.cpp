// The screenshot timer: a tray item starts a countdown of the delay the
// settings hold, the tray tooltip shows the seconds left, and at zero the
// screenshot overlay opens. The screenshot hotkey, a left click on the icon
// or the item again cancel it. UI thread only; the ticks come through the
// gate a second apart and name their countdown, so one that was cancelled,
// replaced or outlived by Quit does nothing.
#include "app/app.h"

namespace mivra {

void App::ToggleTimer() {
    // A countdown started while a selection is on screen would go off the
    // moment that selection ends.
    if (busy && !countdown.running()) return;
    const CountdownStep step = countdown.start(cfg->Get().TimerSeconds);
    showCountdown(step);
    if (step != CountdownStep::Show) return;
    nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    postAt(nextTick, [this, generation = countdown.generation()] { timerTick(generation); });
}

void App::screenshotPressed() {
    const CountdownStep step = countdown.press();
    if (step == CountdownStep::None) {
        TakeScreenshot();
        return;
    }
    showCountdown(step);
}

void App::timerTick(uint64_t generation) {
    const CountdownStep step = countdown.tick(generation);
    showCountdown(step);
    if (step == CountdownStep::Show) {
        // From the start, not from this tick: a late tick does not put the
        // later ones off.
        nextTick += std::chrono::seconds(1);
        postAt(nextTick, [this, generation] { timerTick(generation); });
    } else if (step == CountdownStep::Fire) {
        // The screens are read now: a monitor added or moved meanwhile is in
        // the picture as it is.
        TakeScreenshot();
    }
}

void App::showCountdown(CountdownStep step) {
    if (step == CountdownStep::None || !tray) return;
    tray->SetTooltip(tipText());
    tray->SetActionText(miTimer, timerItemText());
}

std::string App::timerItemText() const {
    return countdown.running() ? t("tray.timerCancel") : withSeconds(t("tray.timer"), cfg->Get().TimerSeconds);
}

}  // namespace mivra
