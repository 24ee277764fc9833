/*
 * Replaces `to` by renaming `from` over it with std::rename; failure reports errno's text.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mivra::platform {

Status ReplaceFileAtomically(const std::string& from, const std::string& to) {
    // rename overwrites an existing target in one step, so `to` never appears half-written.
    if (std::rename(from.c_str(), to.c_str()) != 0) return Error{std::strerror(errno)};
    return {};
}

}  // namespace mivra::platform
