/*
 * Checks the URL path helpers against tables of inputs and expected outputs. It covers
 * percent-encoding of one segment and of a whole path, percent-decoding and the inputs it rejects,
 * normalisation of a path to an absolute form, and taking the last path element.
 */
#include "web/url_path.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace MIVRA_UNITY_ID {

TEST(UrlPathTest, EscapeSegmentKeepsOnlyTheSafeSet) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"Mivra_2025-03-03_14-05-09.png", "Mivra_2025-03-03_14-05-09.png"},
        {"a b#1.png", "a%20b%231.png"},
        {"$&+:=@~-_.", "$&+:=@~-_."},
        {"a/b;c,d?e%f", "a%2Fb%3Bc%2Cd%3Fe%25f"},
        {"\xD0\xA1\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA", "%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA"},
        {std::string("\0\x7F\"<>\\", 6), "%00%7F%22%3C%3E%5C"},
    };
    // Streaming c.in after the check names the failing row. The line after shows escapePath keeps
    // slashes, semicolons and commas literal, while escapeSegment encodes all three.
    for (const Case& c : cases) EXPECT_EQ(escapeSegment(c.in), c.want) << c.in;
    EXPECT_EQ(escapePath("/a b/c;d,e"), "/a%20b/c;d,e");
}

TEST(UrlPathTest, PercentDecode) {
    EXPECT_EQ(percentDecode("/a%20b%2F%2e%2E+"), "/a b/..+");
    EXPECT_EQ(percentDecode("%D0%A1"), "\xD0\xA1");
    EXPECT_EQ(percentDecode("%00"), std::string(1, '\0'));
    // In each bad input a '%' lacks two hex digits after it; in "%%41" the first '%' is followed
    // by "%4". percentDecode's result then tests false rather than holding a partial string.
    for (const char* bad : {"%", "%2", "%zz", "a%g0", "%%41"}) EXPECT_FALSE(percentDecode(bad)) << bad;
}

TEST(UrlPathTest, CleanPath) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "/"},          {"/", "/"},
        {"/a/b", "/a/b"},   {"/a/b/", "/a/b/"},
        {"a", "/a"},        {"//a//b", "/a/b"},
        {"/a/./b", "/a/b"}, {"/a/../b", "/b"},
        {"/../../x", "/x"}, {"/a/..", "/"},
        {"/a/../", "/"},    {"/hist/.", "/hist"},
        {"/..", "/"},       {"/a/b/../../..", "/"},
        {"/...", "/..."},   {"/a/.b/..c", "/a/.b/..c"},
    };
    // Every result starts with exactly one slash. A trailing slash survives only when the input
    // ends in a name plus '/', and ".." at the root stays at the root, as "/../../x" becoming "/x"
    // shows. Names that merely contain dots are left as they are.
    for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(UrlPathTest, BaseName) {
    EXPECT_EQ(baseName("/a/b.png"), "b.png");
    EXPECT_EQ(baseName("/a/dir/"), "dir");
    EXPECT_EQ(baseName("/"), "/");
    EXPECT_EQ(baseName("name"), "name");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
