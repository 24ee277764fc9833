/*
 * Tests the page_origin helpers. TrustedRoot should reduce a page address to scheme, host, port
 * and first path segment. IsBelowRoot should accept only addresses under that root. MayUseBindings
 * should narrow this further to certain page names directly below the root. Addresses without a
 * host, such as data: and file:, are expected to pass through TrustedRoot unchanged.
 */
#include "web/page_origin.h"

#include <gtest/gtest.h>

namespace mivra {
namespace MIVRA_UNITY_ID {

// The query and fragment are dropped before the first segment is found, so the slashes in "?a/b/"
// or "#/b/" never enter the root. An address with no path gets a root ending in a lone slash.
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
    // Matching has to stop at a segment boundary. "/k3yx/" and "5.evil.example" share the root's
    // leading characters and still fail, and a root quoted inside another address's path does not
    // count.
    for (const char* other : {"http://127.0.0.1:5/settings", "http://127.0.0.1:5/k3y", "http://127.0.0.1:5/k3yx/a",
                              "http://127.0.0.1:6/k3y/settings", "http://127.0.0.1:5.evil.example/k3y/a",
                              "http://evil.example/http://127.0.0.1:5/k3y/", "file:///k3y/", "", "about:blank"}) {
        EXPECT_FALSE(IsBelowRoot(root, other)) << other;
    }
    // A data: root matches only the identical address, never a longer one.
    EXPECT_TRUE(IsBelowRoot("data:text/html,x", "data:text/html,x"));
    EXPECT_FALSE(IsBelowRoot("data:text/html,x", "data:text/html,xy"));
    // An empty root matches nothing, not even an empty address.
    EXPECT_FALSE(IsBelowRoot("", ""));
}

TEST(PageOriginTest, OnlyTheProgramsOwnPagesMayUseTheBindings) {
    const std::string root = TrustedRoot("http://127.0.0.1:5/k3y/results");
    struct Case {
        std::string url;
        bool may;
    } cases[] = {
        {"http://127.0.0.1:5/k3y/results", true},
        {"http://127.0.0.1:5/k3y/settings", true},
        {"http://127.0.0.1:5/k3y/about", true},
        {"http://127.0.0.1:5/k3y/results?lang=en#top", true},
        {"http://127.0.0.1:5/k3y/settings#about", true},
        // Files of the history folder, whatever their name, and every other
        // file of the server.
        {"http://127.0.0.1:5/k3y/hist/page.html", false},
        {"http://127.0.0.1:5/k3y/hist/results", false},
        {"http://127.0.0.1:5/k3y/hist/picture.svg#x", false},
        {"http://127.0.0.1:5/k3y/hist/", false},
        {"http://127.0.0.1:5/k3y/static/common.js", false},
        {"http://127.0.0.1:5/k3y/appicon", false},
        {"http://127.0.0.1:5/k3y/results/", false},
        {"http://127.0.0.1:5/k3y/results/x", false},
        {"http://127.0.0.1:5/k3y/resultsx", false},
        {"http://127.0.0.1:5/k3y/Results", false},
        {"http://127.0.0.1:5/k3y/", false},
        // Not below the root at all.
        {"http://127.0.0.1:5/results", false},
        {"http://127.0.0.1:5/other/results", false},
        {"http://127.0.0.1:6/k3y/results", false},
        {"about:blank", false},
        {"", false},
    };
    // A trailing slash, a deeper path, a change of case or an extra character all fail, while a
    // query or fragment on an accepted page is ignored.
    for (const Case& c : cases) EXPECT_EQ(MayUseBindings(root, c.url), c.may) << c.url;
    // The tests' data: pages stand for themselves.
    EXPECT_TRUE(MayUseBindings("data:text/html,x", "data:text/html,x"));
    EXPECT_FALSE(MayUseBindings("data:text/html,x", "data:text/html,xy"));
    // An empty root denies every page.
    EXPECT_FALSE(MayUseBindings("", "http://127.0.0.1:5/k3y/results"));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
