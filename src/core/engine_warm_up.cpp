/*
 * Maps each event to an action. The events that mean a window may follow answer Start unless a
 * warm-up is already held. Every event except QuietCheck records now as the last moment of need.
 * QuietCheck answers Release only while holding, with no selection, no open window and the quiet
 * period passed since that moment.
 */
#include "core/engine_warm_up.h"

namespace mivra {

WarmAction EngineWarmUp::On(WarmEvent event, Clock::time_point now) {
    switch (event) {
        case WarmEvent::SelectionShown:
        case WarmEvent::TrayMenuOpened:
        case WarmEvent::RecordingStopped:
        case WarmEvent::CaptureStarted:
            if (event == WarmEvent::SelectionShown) selecting_ = true;
            neededAt_ = now;
            if (holding_) return WarmAction::None;
            holding_ = true;
            return WarmAction::Start;
        case WarmEvent::SelectionEnded:
            selecting_ = false;
            neededAt_ = now;
            return WarmAction::None;
        case WarmEvent::WindowOpened:
            ++windows_;
            neededAt_ = now;
            return WarmAction::None;
        case WarmEvent::WindowClosed:
            // A close without a matching open leaves the count at zero rather than negative.
            if (windows_ > 0) --windows_;
            neededAt_ = now;
            return WarmAction::None;
        case WarmEvent::QuietCheck:
            // An open window or selection still needs the engine; the quiet
            // period counts from when the last of them went.
            if (!holding_ || selecting_ || windows_ > 0 || now - neededAt_ < quiet_) return WarmAction::None;
            holding_ = false;
            return WarmAction::Release;
    }
    return WarmAction::None;
}

}  // namespace mivra
