// Unpredictable bytes from the operating system, for secrets that another
// process on the machine must not guess.
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"

namespace mivra::net {

// Fills `out` from the system's cryptographic source; fails rather than
// hand out anything weaker.
Status RandomBytes(std::span<uint8_t> out);

}  // namespace mivra::net
