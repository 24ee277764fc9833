// The hotkey string format ("Ctrl+Shift+S") and its meaning as Windows
// modifier flags and virtual-key codes. Both backends register from these
// values; the Linux one translates them to X modifiers and keysyms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivra {

// Named apart from <windows.h>'s macros so both can be seen at once.
inline constexpr uint32_t kModAlt = 0x0001;
inline constexpr uint32_t kModControl = 0x0002;
inline constexpr uint32_t kModShift = 0x0004;
inline constexpr uint32_t kModWin = 0x0008;

inline constexpr uint32_t kVkSnapshot = 0x2C;
inline constexpr uint32_t kVkF1 = 0x70;
inline constexpr uint32_t kVkF24 = 0x87;

struct ParsedHotkey {
    uint32_t mod = 0;  // kMod* flags
    uint32_t vk = 0;   // 0: no key, the hotkey is not registered
    bool ok = false;   // vk != 0

    bool operator==(const ParsedHotkey&) const = default;
};

// The hotkeys' strings, in the order they are registered: when two make the
// same combination, the earlier one gets it. The last two are optional and
// empty unless the user set them.
struct HotkeyKeys {
    std::string screenshot;
    std::string video;
    std::string wholeScreen;
    std::string lastRegion;
};
inline constexpr size_t kHotkeyCount = 4;

// Parts joined by "+", in any order, case-insensitive, white space around a
// part ignored. A later key part replaces an earlier one, an unknown one too.
ParsedHotkey parseHotkey(std::string_view text);

// The virtual-key code of a key name: a letter, a digit, F1 to F24 or a name
// of Print Screen; 0 for anything else.
uint32_t keyToVK(std::string_view name);

}  // namespace mivra
