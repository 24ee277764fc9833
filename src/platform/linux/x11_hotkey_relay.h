// While a window of ours holds the keyboard grab (the selection overlay),
// the hotkeys' passive grabs on the root window cannot fire: X sends every
// key to the grabbing window. That window hands each fresh press here, so a
// hotkey pressed meanwhile is not lost; its command is posted to the UI
// thread and runs once the window's nested loop has ended, as on Windows.
#pragma once

#include "platform/linux/x11_display.h"

namespace mivra::platform::linux_backend {

// Fires the started hotkey manager's callback for the hotkey that `key` (a
// press on `display`, not a key repeat) makes, unless the hotkeys are
// disabled; true when one matched.
bool relayHotkeyPress(Display* display, const XKeyEvent& key);

}  // namespace mivra::platform::linux_backend
