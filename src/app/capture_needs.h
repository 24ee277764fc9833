// What the screenshot and recording commands both need of the rest of the
// program; everything named here outlives the command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/region_picker.h"
#include "app/tray_menu.h"
#include "app/ui_gate.h"
#include "core/config.h"
#include "core/engine_warm_up.h"
#include "platform/backend.h"

namespace mivra {

struct CaptureNeeds {
    platform::Backend& backend;
    const platform::UserFolders& folders;
    Config& cfg;
    std::shared_ptr<UiGate> gate;
    RegionPicker& picker;
    TrayMenu& tray;
    // Starts or lets go of the web engine as the event asks.
    std::function<void(WarmEvent)> warm;
    // A new capture in the history folder, for the results window.
    std::function<void(const std::string& path)> deliver;
    // A modal error box.
    std::function<void(const std::string& message)> errorBox;
};

}  // namespace mivra
