/*
 * Checks the media-type lookup in two ways: typeByExtension maps a file extension, with any letter
 * case, to a Content-Type string and gives an empty string when none is known, while
 * detectContentType looks at the first bytes of content. For text types the charset is part of the
 * answer.
 */
#include "web/mime_types.h"

#include <gtest/gtest.h>

namespace mivra::http {
namespace MIVRA_UNITY_ID {

TEST(MimeTypesTest, ByExtension) {
    EXPECT_EQ(typeByExtension(".css"), "text/css; charset=utf-8");
    EXPECT_EQ(typeByExtension(".js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(typeByExtension(".html"), "text/html; charset=utf-8");
    EXPECT_EQ(typeByExtension(".png"), "image/png");
    EXPECT_EQ(typeByExtension(".MP4"), "video/mp4");
    EXPECT_EQ(typeByExtension(".ico"), "image/x-icon");
    // Both an unknown extension and an empty one give an empty string, not a fallback type.
    EXPECT_EQ(typeByExtension(".unknown"), "");
    EXPECT_EQ(typeByExtension(""), "");
}

TEST(MimeTypesTest, DetectsFromContent) {
    struct Case {
        std::string head, want;
    } cases[] = {
        {"\x89PNG\r\n\x1A\n....", "image/png"},
        {std::string("\0\0\0\x20"
                     "ftypisom",
                     12),
         "video/mp4"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"  \n<!doctype html><title>", "text/html; charset=utf-8"},
        {"<p>hello", "text/html; charset=utf-8"},
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {"plain words\n\ttabbed", "text/plain; charset=utf-8"},
        {"", "text/plain; charset=utf-8"},
        {std::string("bin\0ary", 7), "application/octet-stream"},
    };
    // Leading whitespace before markup still counts as HTML, and tabs and newlines keep text
    // plain. An empty head is plain text, while a NUL byte makes it application/octet-stream.
    for (const Case& c : cases) EXPECT_EQ(detectContentType(c.head), c.want) << c.head;
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::http
