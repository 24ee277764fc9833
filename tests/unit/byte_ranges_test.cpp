/*
 * Tests parseRange, which takes a Range header and a content size and gives an outcome (ok,
 * noOverlap or invalid) plus byte ranges as {first byte, length}. The expected results show
 * several rules: a suffix range counts from the end, ends past the content are clamped, and ranges
 * that miss the content are dropped. Overlapping or touching ranges are joined and sorted. More
 * scattered ranges than kMaxRanges give ok with an empty list, meaning the whole content. The last
 * test checks the Content-Range text that a range produces.
 */
#include "web/byte_ranges.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace MIVRA_UNITY_ID {

using R = std::vector<byteRange>;

// The size sets where each range ends up: "bytes=-30" on 100 bytes starts at 100 - 30 = 70. A
// suffix longer than the content, like "-300", covers the whole content.
TEST(ByteRangesTest, ParsesAgainstTheContentSize) {
    struct Case {
        const char* header;
        uint64_t size;
        rangeRequest::Outcome outcome;
        // Empty whenever the outcome is not ok, and also for an empty header. Lengths are
        // inclusive counts, so "0-9" becomes {0, 10}.
        R ranges;
    } cases[] = {
        {"", 100, rangeRequest::ok, {}},
        {"bytes=0-9", 100, rangeRequest::ok, {{0, 10}}},
        {"bytes=90-", 100, rangeRequest::ok, {{90, 10}}},
        {"bytes=-30", 100, rangeRequest::ok, {{70, 30}}},
        {"bytes=-300", 100, rangeRequest::ok, {{0, 100}}},
        {"bytes=50-500", 100, rangeRequest::ok, {{50, 50}}},
        {"bytes= 0-0 , 5-6,", 100, rangeRequest::ok, {{0, 1}, {5, 2}}},
        {"bytes=100-", 100, rangeRequest::noOverlap, {}},
        {"bytes=100-200,300-", 100, rangeRequest::noOverlap, {}},
        {"bytes=-0", 100, rangeRequest::noOverlap, {}},
        {"bytes=200-300,0-0", 100, rangeRequest::ok, {{0, 1}}},
        {"bytes=0-", 0, rangeRequest::noOverlap, {}},
        {"bytes=-20", 0, rangeRequest::noOverlap, {}},
        {"bytes=5-4", 100, rangeRequest::invalid, {}},
        {"bytes=abc", 100, rangeRequest::invalid, {}},
        {"bytes=-", 100, rangeRequest::invalid, {}},
        {"bytes=1-2-3", 100, rangeRequest::invalid, {}},
        {"bytes=--5", 100, rangeRequest::invalid, {}},
        {"items=0-1", 100, rangeRequest::invalid, {}},
        {"bytes=18446744073709551616-", 100, rangeRequest::invalid, {}},
        // Overlapping and touching ranges are joined, in the content's order.
        {"bytes=50-59,0-9,5-14", 100, rangeRequest::ok, {{0, 15}, {50, 10}}},
        {"bytes=0-9,10-19", 100, rangeRequest::ok, {{0, 20}}},
        {"bytes=0-9,11-19", 100, rangeRequest::ok, {{0, 10}, {11, 9}}},
        {"bytes=-10,0-", 100, rangeRequest::ok, {{0, 100}}},
    };
    for (const Case& c : cases) {
        rangeRequest got = parseRange(c.header, c.size);
        EXPECT_EQ(got.outcome, c.outcome) << c.header;
        EXPECT_EQ(got.ranges, c.ranges) << c.header;
    }
}

// With step 2 and count 3 this gives "bytes=0-0,2-2,4-4". Step 1 makes every range touch the next,
// so they all merge into one.
std::string oneByteRanges(int count, int step) {
    std::string header = "bytes=";
    for (int i = 0; i < count; ++i)
        header += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return header;
}

TEST(ByteRangesTest, ManyRangesAreMergedOrAnsweredWhole) {
    // Adjacent one-byte ranges make one range, however many there are.
    EXPECT_EQ(parseRange(oneByteRanges(60'000, 1), 100'000).ranges, (R{{0, 60'000}}));
    // Scattered ones up to the cap are kept; beyond it the whole file goes out.
    EXPECT_EQ(parseRange(oneByteRanges(kMaxRanges, 2), 100).ranges.size(), kMaxRanges);
    // 60,000 scattered ranges are more than the cap allows. The answer stays ok, and the empty
    // list means the whole content is sent.
    rangeRequest many = parseRange(oneByteRanges(60'000, 2), 200'000);
    EXPECT_EQ(many.outcome, rangeRequest::ok);
    EXPECT_TRUE(many.ranges.empty());
}

// The end in the text is inclusive: 10 + 5 - 1 = 14.
TEST(ByteRangesTest, ContentRange) { EXPECT_EQ((byteRange{10, 5}.contentRange(100)), "bytes 10-14/100"); }

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
