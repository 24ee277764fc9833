// Icon files, as the program reads back the ones it extracted.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/icon_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)mivra::IcoPictureSizes(bytes);
    auto images = mivra::DecodeIco(bytes);
    if (!images) return 0;
    for (const mivra::RgbaImage& img : *images) {
        if (!img.valid() || img.empty()) std::abort();
    }
    // Every size a monitor may ask for, scaled down from what was read.
    for (int pixels : {1, 16, 40, 300}) {
        mivra::RgbaImage picture = mivra::IconPictureFor(*images, pixels);
        if (!picture.valid()) std::abort();
    }
    return 0;
}
