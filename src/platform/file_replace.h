// Putting a finished file in the place of another in one step.
#pragma once

#include <string>

#include "core/result.h"

namespace mivra::platform {

// Moves `from` over `to` (both UTF-8 paths in one folder) so that at every
// moment one of the two files is there under to's name; on failure `to` is
// untouched. On Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING, on Linux
// rename(2).
Status ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace mivra::platform
