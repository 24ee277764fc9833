// JSON text helpers shared by the settings file and the web pages.
#pragma once

#include <string>
#include <string_view>

namespace mivra {

// Encodes s as a JSON string literal, quotes included. Control characters,
// the HTML-sensitive '<', '>' and '&' and the line separators U+2028 and
// U+2029 are written as \u escapes, so the text is also safe to paste into
// a script or an HTML page. Invalid UTF-8 becomes U+FFFD.
std::string JsonQuote(std::string_view s);

}  // namespace mivra
