// Which raw sample format FFmpeg is told to read for a device's mix format.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mivra {

// The fields of a WAVEFORMATEX / WAVEFORMATEXTENSIBLE block that decide it.
struct mixFormat {
    uint16_t formatTag = 0;               // wFormatTag
    uint16_t bitsPerSample = 0;           // wBitsPerSample: the container size
    uint16_t extraBytes = 0;              // cbSize
    std::array<uint8_t, 16> subFormat{};  // SubFormat as laid out in memory, for the extensible tag
};

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT in memory order:
// {0000000X-0000-0010-8000-00AA00389B71}.
std::array<uint8_t, 16> ksSubtype(uint16_t tag);

// "s16le", "s24le", "s32le", "f32le", "f64le", or empty when unsupported.
std::string sampleFormat(const mixFormat& f);

}  // namespace mivra
