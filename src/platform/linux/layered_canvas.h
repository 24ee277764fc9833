// The Linux forms of the layered windows, made by X11LayeredWindows.
#pragma once

#include <memory>

#include "platform/layered.h"
#include "platform/linux/argb_window.h"

namespace mivra::platform::linux_backend {

class HotkeyRelay;

Result<std::unique_ptr<LayeredCanvas>> newX11Canvas(std::shared_ptr<X11Session> session, const Rect& rootArea);
Result<std::unique_ptr<OverlayWindow>> newX11Overlay(std::shared_ptr<X11Session> session, const Rect& rootArea,
                                                     std::shared_ptr<HotkeyRelay> relay);

}  // namespace mivra::platform::linux_backend
