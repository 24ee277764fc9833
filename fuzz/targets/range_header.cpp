// The Range header against content of a size the first 8 bytes give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t contentSize = 0;
    if (size >= sizeof contentSize) {
        std::memcpy(&contentSize, data, sizeof contentSize);
        data += sizeof contentSize;
        size -= sizeof contentSize;
    }
    std::string_view header(reinterpret_cast<const char*>(data), size);
    auto rr = mivra::http::parseRange(header, contentSize);
    if (rr.outcome != mivra::http::rangeRequest::ok && !rr.ranges.empty()) std::abort();
    uint64_t end = 0;
    for (const auto& r : rr.ranges) {
        // Every range lies in the content, is not empty, and the list is
        // sorted and free of overlapping or touching neighbours.
        if (r.length == 0 || r.start >= contentSize || r.length > contentSize - r.start) std::abort();
        if (&r != &rr.ranges.front() && r.start <= end) std::abort();
        end = r.start + r.length;
        (void)r.contentRange(contentSize);
    }
    if (rr.ranges.size() > mivra::http::kMaxRanges) std::abort();
    return 0;
}
