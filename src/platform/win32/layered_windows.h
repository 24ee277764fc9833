// The Windows forms of the layered windows: the recording frame's canvas,
// the selection overlay and the recording's control bar.
#pragma once

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

inline constexpr wchar_t kLayeredClass[] = L"MivraLayeredWnd";
inline constexpr wchar_t kOverlayClass[] = L"MivraOverlayWnd";
inline constexpr wchar_t kControlBarClass[] = L"MivraControlBar";

Result<std::unique_ptr<LayeredCanvas>> newLayeredCanvas(const Rect& bounds);
Result<std::unique_ptr<OverlayWindow>> newOverlayWindow(const Rect& bounds);
Result<std::unique_ptr<ControlBarWindow>> newControlBarWindow(const Rect& bounds, const Rect& handArea,
                                                              ControlBarHandler handler);

}  // namespace mivra::platform::win32
