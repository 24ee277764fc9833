/*
 * Fills a buffer with random bytes from the system-preferred generator through BCryptGenRandom.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstdio>
#include <limits>

#include "platform/random_bytes.h"

namespace mivra::net {

Status RandomBytes(std::span<uint8_t> out) {
    // The length goes to BCryptGenRandom as a ULONG, so a larger span is refused before the call.
    if (out.size() > std::numeric_limits<ULONG>::max()) return Error{"BCryptGenRandom: too many bytes"};
    NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures; the status is reported in hex.
    if (st < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom: 0x%08lx", static_cast<unsigned long>(st));
        return Error{text};
    }
    return {};
}

}  // namespace mivra::net
