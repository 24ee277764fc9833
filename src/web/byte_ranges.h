// The Range header of byte-range requests ("bytes=0-499,-500").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivra::http {

struct byteRange {
    uint64_t start = 0;
    uint64_t length = 0;

    // "bytes 0-499/1234"
    std::string contentRange(uint64_t size) const;
    bool operator==(const byteRange&) const = default;
};

// More ranges than this, after merging, are answered with the whole content:
// a request of thousands of tiny ranges would otherwise cost far more to
// answer than the file itself.
inline constexpr size_t kMaxRanges = 16;

struct rangeRequest {
    enum Outcome { ok, invalid, noOverlap };
    Outcome outcome = ok;
    // Clipped to the content, sorted, overlapping and adjacent ones merged;
    // empty with `ok` when there was no header or too many ranges remain.
    std::vector<byteRange> ranges;
};

// Reads the header against content of `size` bytes. Ranges starting at or
// past the end are dropped; when nothing is left the outcome is noOverlap.
// A zero-length suffix ("bytes=-0") asks for nothing, so it overlaps nothing.
// More than kMaxRanges ranges left after merging give `ok` with no ranges:
// the whole content.
rangeRequest parseRange(std::string_view header, uint64_t size);

}  // namespace mivra::http
