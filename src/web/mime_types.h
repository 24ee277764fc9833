// Content types of served files: by file extension, else by the first bytes.
#pragma once

#include <string>
#include <string_view>

namespace mivra::http {

// The type for an extension such as ".css" (any letter case); empty when the
// extension is unknown. One fixed table, the same on every system, so a page
// never depends on how the user's machine registers types.
std::string typeByExtension(std::string_view extension);

// Decides from up to the first 512 bytes of the content: the common binary
// signatures, HTML and XML openings, else plain UTF-8 text when no byte looks
// binary, else "application/octet-stream".
std::string detectContentType(std::string_view head);

// How many leading bytes detectContentType looks at.
inline constexpr size_t kSniffLength = 512;

}  // namespace mivra::http
