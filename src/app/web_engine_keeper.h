// Starts the web engine ahead of its windows and lets it go once none needs
// it. When is EngineWarmUp's decision; this carries it out on the backend
// and looks again once the quiet period may have passed.
//
// Thread rule: UI thread only. The look after the quiet period comes back
// through the UiGate, so none arrives once the program has shut it.
#pragma once

#include <chrono>
#include <memory>

#include "app/ui_gate.h"
#include "core/engine_warm_up.h"
#include "platform/backend.h"

namespace mivra {

// How long the web engine a warm-up started is kept once nothing needs it:
// as long as the engine outlives its last window.
inline constexpr std::chrono::seconds kWarmQuiet{30};

class WebEngineKeeper {
public:
    WebEngineKeeper(platform::Backend& backend, std::shared_ptr<UiGate> gate, EngineWarmUp::Clock::duration quiet)
        : backend_(backend), gate_(std::move(gate)), warmUp_(quiet) {}

    // Starts or lets go of the engine as `event` asks.
    void On(WarmEvent event);

private:
    platform::Backend& backend_;
    std::shared_ptr<UiGate> gate_;
    EngineWarmUp warmUp_;
};

}  // namespace mivra
