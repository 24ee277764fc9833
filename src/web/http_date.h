// Dates in HTTP headers (Last-Modified, If-Modified-Since, Date).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mivra::http {

using std::chrono::sys_seconds;

// "Sun, 06 Nov 1994 08:49:37 GMT"; the time is truncated to whole seconds.
std::string formatHttpDate(std::chrono::system_clock::time_point time);

// Reads the preferred form and the two obsolete ones HTTP still asks
// recipients to accept: "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994".
std::optional<sys_seconds> parseHttpDate(std::string_view text);

}  // namespace mivra::http
