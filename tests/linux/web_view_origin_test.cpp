// Only our own pages drive a web window, on the real WebKitGTK engine: pages
// come from a server of the test below a secret first segment under the
// names of the program's own pages, as its own server serves them; a second
// server stands for any other site.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/linux/linux_backend.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"
#include "web/http_server.h"
#include "web/web_window.h"
#include "x11_windows.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

class EngineBackend : public testing::FakeBackend {
public:
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        return platform::linux_backend::createWebView(options, std::move(events));
    }
};

using Pages = std::map<std::string, std::string>;

// Serves fixed pages by path and remembers every path asked for.
class PageServer {
public:
    explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
        auto s = http::HttpServer::Listen();
        EXPECT_TRUE(s);
        server_ = std::move(s).value();
        server_->Serve([this](const http::Request& req, http::Response& res) {
            {
                std::lock_guard lock(mu_);
                asked_.push_back(req.path);
            }
            auto it = pages_.find(req.path);
            if (it == pages_.end()) return http::writeError(res, 404, "404 page not found");
            res.status = 200;
            res.setHeader("Content-Type", "text/html; charset=utf-8");
            res.body.emplace_back(it->second);
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mu_);
        return asked_;
    }

private:
    const std::map<std::string, std::string> pages_;
    std::unique_ptr<http::HttpServer> server_;
    std::mutex mu_;
    std::vector<std::string> asked_;
};

class WebViewOriginTest : public ::testing::Test {
protected:
    WebViewOriginTest() { backend.folders.temp = dir.path(); }
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under Xvfb"; }
    ~WebViewOriginTest() override {
        if (!window) return;
        window->Close();
        testing::pumpUntil([&] { return closed.load(); }, 10000);
    }

    void open(const std::string& url) {
        window = NewWebWindow(backend, "Origin", url, "", 400, 300, false);
        ASSERT_TRUE(window);
        window->Bind("mivraReport", [this](std::string r) {
            std::lock_guard lock(mu);
            reports.push_back(std::move(r));
        });
        window->OnClosed = [this] { closed = true; };
        ASSERT_TRUE(window->Start());
    }
    bool reported(const std::string& r) {
        std::lock_guard lock(mu);
        return std::find(reports.begin(), reports.end(), r) != reports.end();
    }

    testing::TempDir dir;
    EngineBackend backend;
    std::shared_ptr<WebWindow> window;
    std::atomic<bool> closed{false};
    std::mutex mu;
    std::vector<std::string> reports;
};

TEST_F(WebViewOriginTest, NavigationElsewhereIsRefused) {
    PageServer foreign(Pages{{"/evil", "<script>mivraReport('evil')</script>"}});
    const std::string evil = foreign.url("/evil");
    // A second page below the same secret is ours; its loading is the sign
    // that everything the first page tried before has been decided.
    PageServer own(Pages{
        {"/s3cret/settings", "<a id=a href='" + evil +
                                 "'>x</a><script>\n"
                                 "mivraReport('first');\n"
                                 "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: '" +
                                 evil +
                                 "'}));\n"
                                 "window.open('" +
                                 evil +
                                 "');\n"
                                 "document.getElementById('a').click();\n"
                                 "setTimeout(function () { location.href = '/s3cret/results'; }, 300);\n"
                                 "</script>"},
        {"/s3cret/results", "<script>mivraReport('second')</script>"},
    });
    open(own.url("/s3cret/settings"));
    ASSERT_TRUE(testing::pumpUntil([&] { return reported("second"); }, 30000));
    EXPECT_TRUE(reported("first"));
    EXPECT_FALSE(reported("evil"));
    EXPECT_TRUE(foreign.asked().empty());
    // No other window came up.
    testing::X11Windows x;
    ASSERT_TRUE(x);
    std::vector<std::string> shown;
    for (Window w : x.shown()) shown.push_back(x.titleOf(w));
    EXPECT_EQ(shown, std::vector<std::string>{"Origin"});
}

TEST_F(WebViewOriginTest, SameServerWithoutTheSecretIsAnotherSite) {
    PageServer own(Pages{
        {"/s3cret/results", "<script>mivraReport('first'); location.href = '/other/page';</script>"},
        {"/other/page", "<script>mivraReport('other')</script>"},
    });
    open(own.url("/s3cret/results"));
    ASSERT_TRUE(testing::pumpUntil([&] { return reported("first"); }, 30000));
    // The refused navigation never reaches the server; a request the page
    // makes afterwards does, and marks that the navigation was decided.
    window->Eval("fetch('/s3cret/after')");
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            auto asked = own.asked();
            return std::find(asked.begin(), asked.end(), "/s3cret/after") != asked.end();
        },
        30000));
    auto asked = own.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/other/page"), 0);
    EXPECT_FALSE(reported("other"));
}

TEST_F(WebViewOriginTest, MessagesOfADocumentElsewhereAreDropped) {
    // The page moves its own address out from below the secret without a
    // navigation, posts, and moves back: only the posts from our address count.
    PageServer own(Pages{{"/s3cret/results",
                          "<script>\n"
                          "mivraReport('own');\n"
                          "history.pushState(null, '', '/elsewhere/page');\n"
                          "mivraReport('foreign');\n"
                          "history.pushState(null, '', '/s3cret/results');\n"
                          "mivraReport('back');\n"
                          "</script>"}});
    open(own.url("/s3cret/results"));
    ASSERT_TRUE(testing::pumpUntil([&] { return reported("back"); }, 30000));
    EXPECT_TRUE(reported("own"));
    EXPECT_FALSE(reported("foreign"));
}

TEST_F(WebViewOriginTest, AFileOfTheHistoryFolderNeverDrivesTheBindings) {
    // The history folder lies below the secret too, and anything may be
    // written there: a page that lands in it and is opened in the window
    // posts, then hands back to a page of ours, whose report is the sign
    // that the file's posts have been decided.
    const std::string post = "<script>mivraReport('file'); location.href = '/s3cret/settings';</script>";
    PageServer own(Pages{
        {"/s3cret/results", "<script>mivraReport('own'); location.href = '/s3cret/hist/page.html';</script>"},
        {"/s3cret/hist/page.html", post},
        {"/s3cret/settings", "<script>mivraReport('back')</script>"},
    });
    open(own.url("/s3cret/results"));
    ASSERT_TRUE(testing::pumpUntil([&] { return reported("back"); }, 30000));
    EXPECT_TRUE(reported("own"));
    auto asked = own.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/s3cret/hist/page.html"), 1) << "the file was shown";
    EXPECT_FALSE(reported("file"));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
