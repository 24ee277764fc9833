#include "web/byte_ranges.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace {

using R = std::vector<byteRange>;

TEST(ByteRangesTest, ParsesAgainstTheContentSize) {
    struct Case {
        const char* header;
        uint64_t size;
        rangeRequest::Outcome outcome;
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
        {"bytes=5-4", 100, rangeRequest::invalid, {}},
        {"bytes=abc", 100, rangeRequest::invalid, {}},
        {"bytes=-", 100, rangeRequest::invalid, {}},
        {"bytes=1-2-3", 100, rangeRequest::invalid, {}},
        {"bytes=--5", 100, rangeRequest::invalid, {}},
        {"items=0-1", 100, rangeRequest::invalid, {}},
        {"bytes=18446744073709551616-", 100, rangeRequest::invalid, {}},
    };
    for (const Case& c : cases) {
        rangeRequest got = parseRange(c.header, c.size);
        EXPECT_EQ(got.outcome, c.outcome) << c.header;
        EXPECT_EQ(got.ranges, c.ranges) << c.header;
    }
}

TEST(ByteRangesTest, ContentRange) { EXPECT_EQ((byteRange{10, 5}.contentRange(100)), "bytes 10-14/100"); }

}  // namespace
}  // namespace mivra::http
