// The Windows forms of the layered windows: the recording frame's canvas and
// the selection overlay.
#pragma once

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

inline constexpr wchar_t kLayeredClass[] = L"MivraLayeredWnd";
inline constexpr wchar_t kOverlayClass[] = L"MivraOverlayWnd";

Result<std::unique_ptr<LayeredCanvas>> newLayeredCanvas(const Rect& bounds);
Result<std::unique_ptr<OverlayWindow>> newOverlayWindow(const Rect& bounds);

}  // namespace mivra::platform::win32
