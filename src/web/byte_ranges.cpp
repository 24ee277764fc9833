#include "web/byte_ranges.h"

#include <algorithm>
#include <charconv>

namespace mivra::http {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parseNumber(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

enum class specResult { range, skip, invalid };

// One "first-last", "first-" or "-suffix".
specResult parseSpec(std::string_view spec, uint64_t size, byteRange& r) {
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return specResult::invalid;
    std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
    uint64_t a = 0, b = 0;
    if (first.empty()) {
        if (!parseNumber(last, b)) return specResult::invalid;
        // Empty content has no last bytes to give.
        if (b == 0 || size == 0) return specResult::skip;
        if (b > size) b = size;
        r = {size - b, b};
        return specResult::range;
    }
    if (!parseNumber(first, a)) return specResult::invalid;
    if (!last.empty() && (!parseNumber(last, b) || b < a)) return specResult::invalid;
    if (a >= size) return specResult::skip;
    if (last.empty() || b >= size) b = size - 1;
    r = {a, b - a + 1};
    return specResult::range;
}

// Sorts the ranges and joins those that overlap or touch.
void mergeRanges(std::vector<byteRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const byteRange& a, const byteRange& b) { return a.start < b.start; });
    size_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (kept > 0) {
            byteRange& last = ranges[kept - 1];
            uint64_t lastEnd = last.start + last.length;
            if (ranges[i].start <= lastEnd) {
                last.length = std::max(lastEnd, ranges[i].start + ranges[i].length) - last.start;
                continue;
            }
        }
        ranges[kept++] = ranges[i];
    }
    ranges.resize(kept);
}

}  // namespace

std::string byteRange::contentRange(uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

rangeRequest parseRange(std::string_view header, uint64_t size) {
    rangeRequest out;
    if (header.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return {rangeRequest::invalid, {}};
    bool skipped = false;
    std::string_view rest = header.substr(kUnit.size());
    while (true) {
        size_t comma = rest.find(',');
        std::string_view spec = trim(rest.substr(0, comma));
        if (!spec.empty()) {
            byteRange r;
            switch (parseSpec(spec, size, r)) {
                case specResult::invalid:
                    return {rangeRequest::invalid, {}};
                case specResult::skip:
                    skipped = true;
                    break;
                case specResult::range:
                    out.ranges.push_back(r);
                    break;
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (skipped && out.ranges.empty()) out.outcome = rangeRequest::noOverlap;
    mergeRanges(out.ranges);
    if (out.ranges.size() > kMaxRanges) out.ranges.clear();
    return out;
}

}  // namespace mivra::http
