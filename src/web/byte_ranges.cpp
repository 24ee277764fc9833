/*
 * Parses an HTTP Range header against a known content size into a list of byte ranges. parseRange
 * splits the text after "bytes=" at commas and gives each non-empty item to parseRangeItem, which
 * clips it to the content, skips it, or reports it malformed. mergeRanges then sorts and coalesces
 * what is left, and only after that is the kMaxRanges cap applied. One malformed item makes the
 * whole header invalid, while items outside the content are only skipped. byteRange stores start
 * and length, so contentRange derives the inclusive last byte from them.
 */
#include "web/byte_ranges.h"

#include <algorithm>
#include <charconv>

namespace mivra::http {
namespace {

// Strips only spaces and tabs, the whitespace allowed around list items.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// from_chars rejects a sign or leading space and reports overflow as an error, and the end check
// rejects trailing text. So "12a" and values above the uint64 maximum are not numbers.
bool parseNumber(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// `range` means the output was filled, `skip` means well formed but outside the content, and
// `invalid` ends the whole parse.
enum class rangeItemOutcome { range, skip, invalid };

// One item of the header: "first-last", "first-" or "-suffix".
rangeItemOutcome parseRangeItem(std::string_view item, uint64_t size, byteRange& r) {
    // Worked examples for size 1000: "-500" gives {500,500}; "-2000" is clipped to {0,1000};
    // "200-" gives {200,800}; "900-1500" gives {900,100}; "1000-" is skipped.
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) return rangeItemOutcome::invalid;
    std::string_view first = trim(item.substr(0, dash)), last = trim(item.substr(dash + 1));
    uint64_t a = 0, b = 0;
    if (first.empty()) {
        if (!parseNumber(last, b)) return rangeItemOutcome::invalid;
        // Empty content has no last bytes to give.
        if (b == 0 || size == 0) return rangeItemOutcome::skip;
        if (b > size) b = size;
        r = {size - b, b};
        return rangeItemOutcome::range;
    }
    if (!parseNumber(first, a)) return rangeItemOutcome::invalid;
    // A last byte below the first, as in "5-3", counts as malformed, not as unsatisfiable.
    if (!last.empty() && (!parseNumber(last, b) || b < a)) return rangeItemOutcome::invalid;
    if (a >= size) return rangeItemOutcome::skip;
    // This line is reached only with a < size, so size is at least 1 and size - 1 cannot wrap.
    if (last.empty() || b >= size) b = size - 1;
    r = {a, b - a + 1};
    return rangeItemOutcome::range;
}

// Sorts the ranges and joins those that overlap or touch.
void mergeRanges(std::vector<byteRange>& ranges) {
    // Ranges are ordered by start alone; the merge loop handles differing lengths.
    std::sort(ranges.begin(), ranges.end(), [](const byteRange& a, const byteRange& b) { return a.start < b.start; });
    size_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (kept > 0) {
            byteRange& last = ranges[kept - 1];
            uint64_t lastEnd = last.start + last.length;
            // `<=` also joins touching ranges: {0,100} ends at 100, where {100,50} starts, so the
            // two become {0,150}. The max keeps a range that lies wholly inside the previous one
            // from shortening it.
            if (ranges[i].start <= lastEnd) {
                last.length = std::max(lastEnd, ranges[i].start + ranges[i].length) - last.start;
                continue;
            }
        }
        // Compacts in place. This works because kept never exceeds i.
        ranges[kept++] = ranges[i];
    }
    ranges.resize(kept);
}

}  // namespace

std::string byteRange::contentRange(uint64_t size) const {
    // Every range parseRange yields has length 1 or more, so the last byte does not wrap. For
    // example, {500,500} with size 1000 gives "bytes 500-999/1000".
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

rangeRequest parseRange(std::string_view header, uint64_t size) {
    rangeRequest out;
    // No header means `ok` with no ranges, which is the whole content.
    if (header.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    // The unit is compared case-sensitively, and any other prefix makes the request invalid.
    if (header.substr(0, kUnit.size()) != kUnit) return {rangeRequest::invalid, {}};
    bool skipped = false;
    std::string_view rest = header.substr(kUnit.size());
    while (true) {
        size_t comma = rest.find(',');
        // With no comma, substr takes the rest of the text. Empty items, as in "0-1,,5-6", are
        // ignored, so a bare "bytes=" gives `ok` with no ranges.
        std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) {
            byteRange r;
            switch (parseRangeItem(item, size, r)) {
                case rangeItemOutcome::invalid:
                    return {rangeRequest::invalid, {}};
                case rangeItemOutcome::skip:
                    skipped = true;
                    break;
                case rangeItemOutcome::range:
                    out.ranges.push_back(r);
                    break;
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // noOverlap needs at least one skipped item and none kept. A header holding only empty items
    // stays `ok`.
    if (skipped && out.ranges.empty()) out.outcome = rangeRequest::noOverlap;
    mergeRanges(out.ranges);
    // The cap counts ranges after merging, so many overlapping pieces that collapse into a few are
    // still served as ranges.
    if (out.ranges.size() > kMaxRanges) out.ranges.clear();
    return out;
}

}  // namespace mivra::http
