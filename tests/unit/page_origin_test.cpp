#include "web/page_origin.h"

#include <gtest/gtest.h>

namespace mivra {
namespace {

TEST(PageOriginTest, RootIsTheOriginAndTheFirstSegment) {
    struct Case {
        const char* url;
        const char* root;
    } cases[] = {
        {"http://127.0.0.1:5/k3y/results", "http://127.0.0.1:5/k3y/"},
        {"http://127.0.0.1:5/k3y/hist/a.png?x#y", "http://127.0.0.1:5/k3y/"},
        {"http://127.0.0.1:5/results", "http://127.0.0.1:5/"},
        {"http://127.0.0.1:5", "http://127.0.0.1:5/"},
        {"http://127.0.0.1:5?a/b/", "http://127.0.0.1:5/"},
        {"https://h/a#/b/", "https://h/"},
        {"data:text/html,<p>", "data:text/html,<p>"},
        {"file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrustedRoot(c.url), c.root) << c.url;
}

TEST(PageOriginTest, OnlyAddressesBelowTheRootAreTrusted) {
    const std::string root = TrustedRoot("http://127.0.0.1:5/k3y/settings");
    for (const char* own : {"http://127.0.0.1:5/k3y/settings", "http://127.0.0.1:5/k3y/results#top",
                            "http://127.0.0.1:5/k3y/static/common.js"}) {
        EXPECT_TRUE(IsBelowRoot(root, own)) << own;
    }
    for (const char* other : {"http://127.0.0.1:5/settings", "http://127.0.0.1:5/k3y", "http://127.0.0.1:5/k3yx/a",
                              "http://127.0.0.1:6/k3y/settings", "http://127.0.0.1:5.evil.example/k3y/a",
                              "http://evil.example/http://127.0.0.1:5/k3y/", "file:///k3y/", "", "about:blank"}) {
        EXPECT_FALSE(IsBelowRoot(root, other)) << other;
    }
    EXPECT_TRUE(IsBelowRoot("data:text/html,x", "data:text/html,x"));
    EXPECT_FALSE(IsBelowRoot("data:text/html,x", "data:text/html,xy"));
    EXPECT_FALSE(IsBelowRoot("", ""));
}

}  // namespace
}  // namespace mivra
