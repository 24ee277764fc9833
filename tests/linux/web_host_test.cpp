// The web host process that shows the web windows: WebKit stays out of the
// program, a host that dies closes its windows for the program (and the next
// window starts a new host), an idle host ends, and the host inherits
// nothing of the program but its socket.
#include "platform/linux/web_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/linux/linux_backend.h"
#include "support/fake_backend.h"
#include "support/pump_loop.h"
#include "support/temp_dir.h"
#include "web/web_window.h"
#include "x11_windows.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::linux_backend::webHostProcess;

class EngineBackend : public testing::FakeBackend {
public:
    Result<std::unique_ptr<platform::WebView>> CreateWebView(const platform::WebViewOptions& options,
                                                             std::shared_ptr<platform::WebViewEvents> events) override {
        return platform::linux_backend::createWebView(options, std::move(events));
    }
};

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool mapsWebKit(pid_t pid) {
    std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    return maps.find("libwebkit2gtk") != std::string::npos || maps.find("libjavascriptcoregtk") != std::string::npos;
}

// True once the process has ended and been reaped by its parent.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class WebHostTest : public ::testing::Test {
protected:
    WebHostTest() { backend.folders.temp = dir.path(); }

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under Xvfb";
        ASSERT_TRUE(x);
    }

    ~WebHostTest() override {
        for (auto& w : windows) w->Close();
        pumpUntil([&] { return closed == static_cast<int>(windows.size()); }, 10000);
        unsetenv(platform::linux_backend::kWebHostIdleVariable);
    }

    bool pumpUntil(const std::function<bool()>& cond, int ms = 20000) { return testing::pumpUntil(cond, ms); }

    // Opens a window whose page reports "<title> up" once loaded.
    std::shared_ptr<WebWindow> open(const std::string& title) {
        std::string page = "data:text/html,<script>mivraReport('" + title + " up')</script>";
        auto w = NewWebWindow(backend, title, page, "", 300, 200, false);
        w->Bind("mivraReport", [this](std::string r) {
            std::lock_guard lock(mu);
            reports.push_back(std::move(r));
        });
        w->OnClosed = [this] { ++closed; };
        windows.push_back(w);
        EXPECT_TRUE(w->Start());
        return w;
    }

    bool reported(const std::string& r) {
        std::lock_guard lock(mu);
        return std::find(reports.begin(), reports.end(), r) != reports.end();
    }

    testing::TempDir dir;
    EngineBackend backend;
    testing::X11Windows x;
    std::vector<std::shared_ptr<WebWindow>> windows;
    std::mutex mu;
    std::vector<std::string> reports;
    std::atomic<int> closed{0};
};

TEST_F(WebHostTest, WebKitLoadsInTheHostOnly) {
    open("Engine");
    ASSERT_TRUE(pumpUntil([&] { return reported("Engine up"); }));
    pid_t host = webHostProcess();
    ASSERT_GT(host, 0);
    EXPECT_TRUE(mapsWebKit(host));
    EXPECT_FALSE(mapsWebKit(getpid())) << "the program itself never maps WebKit";
    // The host runs from the program's own file.
    std::string cmdline =
        std::string("mivra") + '\0' + "--web-host" + '\0' + std::to_string(platform::linux_backend::kWebHostFd) + '\0';
    EXPECT_EQ(readFile("/proc/" + std::to_string(host) + "/cmdline"), cmdline);
    char exe[4096] = {}, own[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(host) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    ASSERT_GT(readlink("/proc/self/exe", own, sizeof own - 1), 0);
    EXPECT_STREQ(exe, own);
}

TEST_F(WebHostTest, HostInheritsOnlyItsSocket) {
    // A descriptor the program left open across exec, as a library might.
    const std::string marker = (dir.path() / "not for the host").string();
    int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaked, 0);
    open("Inherit");
    ASSERT_TRUE(pumpUntil([&] { return reported("Inherit up"); }));
    pid_t host = webHostProcess();
    ASSERT_GT(host, 0);
    std::string fdDir = "/proc/" + std::to_string(host) + "/fd/";
    char target[4096];
    for (int fd : {leaked, 3}) {
        ssize_t n = readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1);
        std::string link = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        if (fd == 3)
            EXPECT_EQ(link.rfind("socket:", 0), 0u) << "the host's socket";
        else
            EXPECT_NE(link, marker);
    }
    close(leaked);
}

TEST_F(WebHostTest, CrashedHostClosesItsWindowsAndTheNextStartsAnew) {
    open("First");
    open("Second");
    ASSERT_TRUE(pumpUntil([&] { return reported("First up") && reported("Second up"); }));
    pid_t crashed = webHostProcess();
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(kill(crashed, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return closed == 2; })) << "both windows are reported closed";
    EXPECT_TRUE(pumpUntil([&] { return processGone(crashed); })) << "the program reaps the host";
    // Calls on a window of the dead host go nowhere.
    windows[0]->Eval("mivraReport('late')");
    windows[0]->Focus();

    open("Third");
    ASSERT_TRUE(pumpUntil([&] { return reported("Third up"); }));
    EXPECT_NE(webHostProcess(), crashed);
    EXPECT_GT(webHostProcess(), 0);
    EXPECT_FALSE(reported("late"));
}

TEST_F(WebHostTest, IdleHostEndsAndAWindowStartsItAgain) {
    setenv(platform::linux_backend::kWebHostIdleVariable, "200", 1);
    auto w = open("Idle");
    ASSERT_TRUE(pumpUntil([&] { return reported("Idle up"); }));
    pid_t host = webHostProcess();
    ASSERT_GT(host, 0);
    w->Close();
    ASSERT_TRUE(pumpUntil([&] { return closed == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return processGone(host); })) << "the host ends after its idle period";
    EXPECT_EQ(webHostProcess(), 0);

    open("Again");
    ASSERT_TRUE(pumpUntil([&] { return reported("Again up"); }));
    EXPECT_NE(webHostProcess(), host);
}

TEST_F(WebHostTest, HostWithAWindowStaysAndServesTheNext) {
    // The idle period counts from the last window closed, not from the start.
    setenv(platform::linux_backend::kWebHostIdleVariable, "200", 1);
    open("Long");
    ASSERT_TRUE(pumpUntil([&] { return reported("Long up"); }));
    pid_t host = webHostProcess();
    // Longer than the idle period, with a window open the whole time.
    pumpUntil([] { return false; }, 600);
    open("Next");
    ASSERT_TRUE(pumpUntil([&] { return reported("Next up"); }));
    EXPECT_EQ(webHostProcess(), host);
}

// A warm-up starts the host before any window and the next window goes to
// it; a release ends a host that shows no window, and leaves one that does.
TEST_F(WebHostTest, WarmedHostServesTheNextWindowAndAReleaseEndsItUnlessShowing) {
    using platform::linux_backend::releaseWebHost;
    using platform::linux_backend::warmWebHost;
    warmWebHost(dir.path() / "data");
    ASSERT_TRUE(pumpUntil([] { return webHostProcess() != 0; })) << "started in the background";
    pid_t warmed = webHostProcess();
    EXPECT_TRUE(pumpUntil([&] { return mapsWebKit(warmed); })) << "the engine is loaded before any window";
    warmWebHost(dir.path() / "data");
    auto w = open("Warm");
    ASSERT_TRUE(pumpUntil([&] { return reported("Warm up"); }));
    EXPECT_EQ(webHostProcess(), warmed) << "the window went to the warmed host";

    releaseWebHost();
    open("Still");
    ASSERT_TRUE(pumpUntil([&] { return reported("Still up"); }));
    EXPECT_EQ(webHostProcess(), warmed) << "a host showing windows stays";
    for (auto& window : windows) window->Close();
    ASSERT_TRUE(pumpUntil([&] { return closed == 2; }));

    warmWebHost(dir.path() / "data");  // runs already: nothing new
    EXPECT_EQ(webHostProcess(), warmed);
    releaseWebHost();
    EXPECT_TRUE(pumpUntil([&] { return processGone(warmed); })) << "released without windows, it ends at once";
    EXPECT_EQ(webHostProcess(), 0);
}

TEST(WebHostMode, RefusesAnythingButTheProgramsOwnSocket) {
    using platform::RunHelperMode;
    EXPECT_EQ(RunHelperMode({}), std::nullopt);
    EXPECT_EQ(RunHelperMode({"--settings"}), std::nullopt);
    EXPECT_EQ(RunHelperMode({"--web-host"}), 1);
    EXPECT_EQ(RunHelperMode({"--web-host", "4"}), 1);
    EXPECT_EQ(RunHelperMode({"--web-host", "3", "extra"}), 1);
    // Descriptor 3 of the test is no socket the program handed over.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int saved = dup(3);
    ASSERT_EQ(dup2(pipeFds[0], 3), 3);
    EXPECT_EQ(RunHelperMode({"--web-host", "3"}), 1);
    if (saved >= 0) {
        dup2(saved, 3);
        close(saved);
    } else {
        close(3);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
