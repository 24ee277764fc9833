// The Linux form of the recording's control bar, made by X11LayeredWindows.
#pragma once

#include <memory>

#include "platform/layered.h"
#include "platform/linux/argb_window.h"

namespace mivra::platform::linux_backend {

// `rootArea` in root coordinates; `handArea` in bar coordinates.
Result<std::unique_ptr<ControlBarWindow>> newX11ControlBar(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                           const Rect& handArea, ControlBarHandler handler);

}  // namespace mivra::platform::linux_backend
