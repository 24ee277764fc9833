// Windows lets the user switch a Run-key entry off without removing it (Task
// Manager's start-up list, Settings > Apps > Startup): the shell then writes
// a binary value of the same name under the current user's
// "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
// and skips the entry at logon. Its first byte says which: an odd byte (0x03,
// also 0x01 and 0x07 on some versions) means switched off, an even byte
// (0x02, 0x06) on; the next eight bytes hold when it was switched off. The
// layout is the shell's own and undocumented, so only what the shell has
// always written is relied on: the low bit of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mivra {

// Whether a StartupApproved value of registry type `type` with these bytes
// keeps its Run entry from starting. Anything but such a binary value (no
// value, another type, no bytes) leaves the entry on, as the shell does.
bool StartupApprovedSwitchedOff(uint32_t type, std::span<const uint8_t> data);

}  // namespace mivra
