// The settings file as it may be found on disk, edited by hand or truncated.
#include "core/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    mivra::Settings s = mivra::DefaultSettings();
    mivra::decodeSettings(text, s);
    mivra::normalize(s);
    // What the program writes back, it reads back the same.
    mivra::Settings again = mivra::DefaultSettings();
    mivra::decodeSettings(mivra::encodeSettings(s), again);
    mivra::normalize(again);
    if (!(again == s)) std::abort();
    return 0;
}
