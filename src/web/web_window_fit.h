// Where a web window goes on its monitor: the arithmetic every engine shares.
#pragma once

#include <optional>

#include "core/geometry.h"

namespace mivra {

// v device-independent pixels at `dpi` (integer division); a dpi below 1
// counts as 96.
int scaleDPI(int v, int dpi);

// The outer rectangle of a window whose framed size is width × height in the
// work area: shrunk to the work area where it is larger, then centred, or,
// given the window's current top-left corner, kept there but moved inside the
// work area.
Rect placeInWorkArea(int width, int height, const Rect& workArea, std::optional<Point> current = std::nullopt);

}  // namespace mivra
