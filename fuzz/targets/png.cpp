// PNG files, from the history folder or the clipboard.
#include "core/png.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = mivra::DecodePNG(std::span<const uint8_t>(data, size));
    if (img && img->pixels.size() != static_cast<size_t>(img->width) * img->height * 4) std::abort();
    return 0;
}
