/*
 * Drives the screenshot countdown as a small state machine: it runs while remaining_ is above
 * zero. generation_ grows on every start, stop and fire, so a tick that carries an older
 * generation is ignored. withSeconds fills the "{n}" places of the text shown meanwhile.
 */
#include "core/countdown.h"

#include <algorithm>

namespace mivra {

CountdownStep Countdown::start(int64_t seconds) {
    if (running()) return stop();
    ++generation_;
    // A delay of zero or below still waits one tick before Fire.
    remaining_ = std::max<int64_t>(seconds, 1);
    return CountdownStep::Show;
}

CountdownStep Countdown::tick(uint64_t generation) {
    if (!running() || generation != generation_) return CountdownStep::None;
    --remaining_;
    if (remaining_ > 0) return CountdownStep::Show;
    // A later tick of this countdown must not fire again.
    ++generation_;
    return CountdownStep::Fire;
}

CountdownStep Countdown::press() { return running() ? stop() : CountdownStep::None; }

CountdownStep Countdown::stop() {
    if (!running()) return CountdownStep::None;
    remaining_ = 0;
    ++generation_;
    return CountdownStep::Cancel;
}

std::string withSeconds(std::string_view pattern, int64_t seconds) {
    constexpr std::string_view kPlace = "{n}";
    const std::string number = std::to_string(seconds);
    std::string out;
    size_t from = 0;
    // The search resumes just after each replaced "{n}", so "{n}{n}" with 3 gives "33".
    for (size_t at; (at = pattern.find(kPlace, from)) != std::string_view::npos; from = at + kPlace.size()) {
        out.append(pattern.substr(from, at - from));
        out += number;
    }
    out.append(pattern.substr(from));
    return out;
}

}  // namespace mivra
