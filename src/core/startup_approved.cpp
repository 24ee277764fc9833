/*
 * Decides from a StartupApproved value's type and first byte whether the shell skips the Run
 * entry.
 */
#include "core/startup_approved.h"

namespace mivra {

namespace {

constexpr uint32_t kRegBinary = 3;  // REG_BINARY

}  // namespace

bool StartupApprovedSwitchedOff(uint32_t type, std::span<const uint8_t> data) {
    return type == kRegBinary && !data.empty() && (data[0] & 1) != 0;
}

}  // namespace mivra
