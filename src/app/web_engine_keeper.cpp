#include "app/web_engine_keeper.h"

#include "web/web_window.h"

namespace mivra {

void WebEngineKeeper::On(WarmEvent event) {
    switch (warmUp_.On(event, EngineWarmUp::Clock::now())) {
        case WarmAction::Start:
            backend_.WarmWebEngine(WebDataFolder(backend_));
            break;
        case WarmAction::Release:
            backend_.ReleaseWebEngine();
            break;
        case WarmAction::None:
            break;
    }
    if (!warmUp_.holding() || event == WarmEvent::QuietCheck || event == WarmEvent::WindowOpened ||
        event == WarmEvent::SelectionShown)
        return;
    // A look once the quiet period may have passed; one that comes too early
    // (something needed the engine meanwhile) changes nothing.
    // Without a look the engine stays until it ends by itself.
    PostAt(gate_, warmUp_.quietEnds(), [this] { On(WarmEvent::QuietCheck); });
}

}  // namespace mivra
