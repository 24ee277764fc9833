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

struct rangeRequest {
    enum Outcome { ok, invalid, noOverlap };
    Outcome outcome = ok;
    // Clipped to the content; empty with `ok` when there was no header.
    std::vector<byteRange> ranges;
};

// Reads the header against content of `size` bytes. Ranges starting at or
// past the end are dropped; when nothing is left the outcome is noOverlap.
// A zero-length suffix ("bytes=-0") asks for nothing, so it overlaps nothing.
rangeRequest parseRange(std::string_view header, uint64_t size);

}  // namespace mivra::http
