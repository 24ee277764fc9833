// The path part of URLs: escaping, unescaping and cleaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivra::http {

// Undoes %XX escapes; nothing when a '%' is not followed by two hex digits.
// '+' stays '+': in a path it is no space.
std::optional<std::string> percentDecode(std::string_view text);

// Escapes text as one path segment: letters, digits and - _ . ~ $ & + : = @
// stay; every other byte becomes %XX with upper-case hex digits.
std::string escapeSegment(std::string_view text);

// As escapeSegment, but '/' , ',' and ';' stay too: a whole path.
std::string escapePath(std::string_view path);

// The shortest equivalent path: "." and empty elements dropped, ".." taking
// the element before it back (never above the root), always beginning with
// '/'. A trailing '/' of the input is kept.
std::string cleanPath(std::string_view path);

// The last element of a slash-separated path, trailing slashes ignored.
std::string_view baseName(std::string_view path);

}  // namespace mivra::http
