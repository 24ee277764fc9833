/*
 * Names the FFmpeg raw sample format for a device mix format, first resolving an extensible block
 * to PCM or float by comparing its sub-format bytes.
 */
#include "core/sample_format.h"

namespace mivra {

// The tag's low byte goes first and its high byte second; the remaining fourteen bytes are fixed.
std::array<uint8_t, 16> ksSubtype(uint16_t tag) {
    return {static_cast<uint8_t>(tag & 0xFF),
            static_cast<uint8_t>(tag >> 8),
            0,
            0,
            0,
            0,
            0x10,
            0,
            0x80,
            0,
            0,
            0xAA,
            0,
            0x38,
            0x9B,
            0x71};
}

std::string sampleFormat(const mixFormat& f) {
    uint16_t tag = f.formatTag;
    // An extensible block with fewer than 22 extra bytes, or with any other sub-format, keeps its
    // tag and so ends in the empty result.
    if (tag == kWaveFormatExtensible && f.extraBytes >= 22) {
        if (f.subFormat == ksSubtype(kWaveFormatIeeeFloat)) {
            tag = kWaveFormatIeeeFloat;
        } else if (f.subFormat == ksSubtype(kWaveFormatPcm)) {
            tag = kWaveFormatPcm;
        }
    }
    if (tag == kWaveFormatPcm) {
        switch (f.bitsPerSample) {
            case 16:
                return "s16le";
            case 24:
                return "s24le";
            case 32:
                return "s32le";
        }
    } else if (tag == kWaveFormatIeeeFloat) {
        switch (f.bitsPerSample) {
            case 32:
                return "f32le";
            case 64:
                return "f64le";
        }
    }
    return "";
}

}  // namespace mivra
