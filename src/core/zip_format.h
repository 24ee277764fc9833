// Record signatures and fixed sizes of the zip format that both the reader
// and the writer use.
#pragma once

#include <cstdint>

namespace mivra::zip_format {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64ExtraID = 0x0001;
constexpr uint64_t kZip64EndRecordSize = 56;
constexpr uint16_t kMethodDeflate = 8;

}  // namespace mivra::zip_format
