/*
 * Tests HTTP dates. formatHttpDate writes the preferred GMT form, and parseHttpDate accepts three
 * textual forms of a moment, returning an empty result for any other text.
 */
#include "web/http_date.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace MIVRA_UNITY_ID {

using namespace std::chrono;

// The shared sample moment; each of the three accepted spellings below names it.
const sys_seconds kNov6 = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDateTest, FormatsThePreferredForm) {
    // The 999 ms are dropped, not rounded up to :38.
    EXPECT_EQ(formatHttpDate(kNov6 + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(sys_days{2025y / March / 3} + 14h + 5min + 9s), "Mon, 03 Mar 2025 14:05:09 GMT");
}

TEST(HttpDateTest, ReadsAllThreeForms) {
    for (const char* text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(parseHttpDate(text), kNov6) << text;
    }
    // The two-digit year 37 is read as 2037, not 1937.
    EXPECT_EQ(parseHttpDate("Thursday, 01-Jan-37 00:00:00 GMT"), sys_seconds{sys_days{2037y / January / 1}});
}

TEST(HttpDateTest, RefusesAnythingElse) {
    // A missing or non-GMT zone, an impossible day or hour, an unknown month, trailing text and a
    // quoted tag are each refused.
    for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
                             "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                             "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT junk", "\"etag\""}) {
        EXPECT_FALSE(parseHttpDate(text)) << text;
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
