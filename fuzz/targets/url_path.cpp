// Escaping, unescaping and cleaning of URL paths.
#include "web/url_path.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace mivra::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string clean = cleanPath(text);
    // Clean paths begin at the root, never climb out of it and stay clean.
    if (clean.empty() || clean.front() != '/') std::abort();
    if (cleanPath(clean) != clean) std::abort();
    if (clean.find("/../") != std::string::npos || clean.ends_with("/..")) std::abort();
    if (clean.find("//") != std::string::npos) std::abort();

    std::string segment = escapeSegment(text);
    if (segment.find('/') != std::string::npos) std::abort();
    auto back = percentDecode(segment);
    if (!back || *back != text) std::abort();
    auto whole = percentDecode(escapePath(text));
    if (!whole || *whole != text) std::abort();

    (void)percentDecode(text);
    (void)baseName(text);
    return 0;
}
