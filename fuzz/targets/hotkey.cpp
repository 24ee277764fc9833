// Hotkey strings, from the settings file or the settings page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/hotkey_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    mivra::ParsedHotkey h = mivra::parseHotkey(text);
    if (h.ok != (h.vk != 0)) std::abort();
    if (h.mod & ~(mivra::kModAlt | mivra::kModControl | mivra::kModShift | mivra::kModWin)) std::abort();
    (void)mivra::keyToVK(text);
    return 0;
}
