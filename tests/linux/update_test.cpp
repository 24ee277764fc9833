// The self-update on the real system: the client over HTTPS with a throwaway
// authority (learnt only through SSL_CERT_FILE, as OpenSSL users expect),
// the release signature through libcrypto, and the restart helper's waiting
// and starting.
#include "core/update.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "platform/update_system.h"
#include "support/release_signature_tests.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "support/tls_proxy.h"

namespace mivra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The scripted plain server behind the TLS proxy of tests/support.
class HttpsUpdateServer {
public:
    // Members build in declaration order, so server_ exists and has its port before proxy_ is
    // built to forward to it; the proxy is also handed the test folder, where the constructor of
    // HttpsUpdateTest expects its ca.pem.
    explicit HttpsUpdateServer(const fs::path& dir)
        : server_([this](HttpExchange& ex) { serve(ex); }), proxy_(server_.port(), dir) {}

    bool ready() const { return proxy_.ready(); }
    std::string trustedUrl() const { return "https://127.0.0.1:" + std::to_string(proxy_.trustedPort()); }
    std::string untrustedUrl() const { return "https://127.0.0.1:" + std::to_string(proxy_.untrustedPort()); }
    std::string plainUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

    // Body of /releases/check, which ChecksAndDownloadsOverHttps expects remoteReleaseTime to read
    // back as the number 1700000000.
    std::string release = "1700000000\n";
    std::string build;
    std::optional<size_t> cutAt;  // the bytes of the build sent before the connection ends
    bool declareLength = false;   // with cutAt
    std::vector<std::string> heads() {
        std::lock_guard lock(mu_);
        return heads_;
    }

private:
    // Every request head is recorded under mu_, because the tests read heads() from their own
    // thread while the server thread answers.
    void serve(HttpExchange& ex) {
        {
            std::lock_guard lock(mu_);
            heads_.push_back(ex.head());
        }
        const std::string& t = ex.target();
        if (t == "/releases/check") {
            ex.send(httpResponse(200, release));
        } else if (t == "/releases/last") {
            if (cutAt) {
                // The build's first bytes, then the connection ends.
                const std::string whole = httpResponse(200, build, declareLength);
                // whole.size() - build.size() is the length of the head, so adding cutAt sends the
                // head plus exactly cutAt bytes of the build; for a 100-byte head, a 20000-byte
                // build and cutAt 4096, that is 4196 bytes.
                ex.send(whole.substr(0, whole.size() - build.size() + *cutAt));
            } else {
                // Without a declared length the client learns no total, which is why the download
                // test expects every reported total to be -1.
                ex.send(httpResponse(200, build, false));
            }
        } else if (t == "/to-plain/releases/check") {
            // Points from HTTPS to the plain port, which the client must refuse with "https
            // required".
            ex.send(httpResponse(302, "", true, "Location: " + plainUrl() + "/releases/check\r\n"));
        } else if (t == "/upper/releases/check") {
            // An upper-case scheme that still names the trusted port; the client is expected to
            // follow it.
            ex.send(httpResponse(
                302, "", true,
                "Location: HTTPS://127.0.0.1:" + std::to_string(proxy_.trustedPort()) + "/releases/check\r\n"));
        } else if (t.starts_with("/loop")) {
            // /loop/<n>/releases/check: n more redirects, then the answer.
            const int n = std::atoi(t.c_str() + 6);
            // The Location is relative, and atoi at offset 6 skips "/loop/"; /loop/9 gives ten
            // redirects (9 down to 0, then /releases/check) and passes, while /loop/10 gives
            // eleven and fails with "too many redirects".
            const std::string next = n == 0 ? "/releases/check" : "/loop/" + std::to_string(n - 1) + "/releases/check";
            ex.send(httpResponse(302, "", true, "Location: " + next + "\r\n"));
        } else {
            // Any other path gets a 404.
            ex.send(httpResponse(404, "not found"));
        }
    }

    ScriptedHttpServer server_;
    TlsProxy proxy_;
    std::mutex mu_;
    std::vector<std::string> heads_;
};

class HttpsUpdateTest : public ::testing::Test {
protected:
    // The other certificate variables are saved and unset so that only the proxy's own authority,
    // named by SSL_CERT_FILE, can be trusted.
    HttpsUpdateTest() : server(dir.path()) {
        for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) {
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
            unsetenv(name);
        }
        setenv("SSL_CERT_FILE", (dir.path() / "ca.pem").c_str(), 1);
        exe = dir.path() / "app" / "mivra";
        fs::create_directories(exe.parent_path());
        // The current build and the served build are both copies of /bin/true, so the download
        // passes the check for an executable of this system.
        fs::copy_file("/bin/true", exe);
        server.build = readFile("/bin/true");
        use(server.trustedUrl());
    }
    // Restores only the variables that were set before; the rest stay unset.
    ~HttpsUpdateTest() override {
        unsetenv("SSL_CERT_FILE");
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }
    // Each call replaces the whole system, so a test can switch base URLs between checks while
    // currentExe keeps pointing at the copied build.
    void use(const std::string& base) {
        UpdateSystem s = platform::NativeUpdateSystem();
        s.baseUrl = base;
        s.currentExe = [this] { return exe; };
        system = std::move(s);
    }
    // The download lands beside the current build under the same name with ".new" added.
    fs::path newFile() const { return fs::path(exe.string() + ".new"); }

    TempDir dir;
    HttpsUpdateServer server;
    fs::path exe;
    UpdateSystem system;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(HttpsUpdateTest, ChecksAndDownloadsOverHttps) {
    ASSERT_TRUE(server.ready());
    auto t = remoteReleaseTime(system);
    ASSERT_TRUE(t.ok()) << t.error().text;
    EXPECT_EQ(*t, 1700000000);
    ASSERT_FALSE(server.heads().empty());
    EXPECT_NE(server.heads().back().find("\r\nUser-Agent: Mivra/update\r\n"), std::string::npos)
        << server.heads().back();

    std::vector<int64_t> totals;
    auto path = DownloadUpdate(system, [&](int64_t, int64_t total) { totals.push_back(total); });
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(*path, newFile());
    EXPECT_TRUE(readFile(*path) == server.build);
    // The new build must keep the old build's permission bits so that it can be started.
    EXPECT_EQ(fs::status(*path).permissions(), fs::status(exe).permissions()) << "runnable like the old build";
    ASSERT_FALSE(totals.empty());
    for (int64_t total : totals) EXPECT_EQ(total, -1) << "no declared length";
}

TEST_F(HttpsUpdateTest, RedirectsStayOnHttpsAndAreLimited) {
    ASSERT_TRUE(server.ready());
    struct Case {
        std::string base;
        std::string error;  // empty: the release time comes back
    };
    // The last case keeps the trusted port but writes the scheme in capitals, which must still
    // count as HTTPS.
    const std::vector<Case> cases = {
        {server.trustedUrl() + "/upper", ""},
        {server.trustedUrl() + "/loop/9", ""},
        {server.trustedUrl() + "/loop/10", "too many redirects"},
        {server.trustedUrl() + "/to-plain", "https required"},
        {server.plainUrl(), "https required"},
        {"HTTPS://127.0.0.1:" + server.trustedUrl().substr(std::string("https://127.0.0.1:").size()), ""},
    };
    for (const Case& c : cases) {
        use(c.base);
        auto t = remoteReleaseTime(system);
        // A success maps to the empty string, so one comparison covers both the expected successes
        // and the expected error texts.
        EXPECT_EQ(t.ok() ? "" : t.error().text, c.error) << c.base;
    }
}

TEST_F(HttpsUpdateTest, CertificateFromAnotherAuthorityIsRefused) {
    ASSERT_TRUE(server.ready());
    // A refused certificate ends the handshake before any request, so the count of recorded heads
    // must not grow.
    const size_t before = server.heads().size();
    use(server.untrustedUrl());
    auto t = remoteReleaseTime(system);
    ASSERT_FALSE(t.ok());
    EXPECT_FALSE(DownloadUpdate(system, nullptr).ok());
    EXPECT_FALSE(fs::exists(newFile()));
    EXPECT_EQ(server.heads().size(), before) << "no request reached the server";
}

TEST_F(HttpsUpdateTest, BuildForAnotherSystemIsRefused) {
    ASSERT_TRUE(server.ready());
    // Starts with "MZ" rather than with the format of /bin/true, so the download must be refused.
    server.build = "MZ" + std::string(5000, '\0');
    auto path = DownloadUpdate(system, nullptr);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "not an executable for this system");
    EXPECT_FALSE(fs::exists(newFile()));
}

// A connection that ends early, with or without a declared length, leaves no
// build to swap in.
TEST_F(HttpsUpdateTest, ACutOffDownloadIsRefused) {
    ASSERT_TRUE(server.ready());
    for (bool declared : {true, false}) {
        // Each cut point, from early to one byte short of the whole, is tried both with and
        // without a declared length.
        for (size_t at : {size_t{4096}, server.build.size() / 2, server.build.size() - 1}) {
            server.declareLength = declared;
            server.cutAt = at;
            auto path = DownloadUpdate(system, nullptr);
            EXPECT_FALSE(path.ok()) << "declared " << declared << ", cut at " << at;
            EXPECT_FALSE(fs::exists(newFile())) << "declared " << declared << ", cut at " << at;
        }
    }
    // Without a cut the same download succeeds, which shows that the refusals above came from the
    // cuts alone.
    server.cutAt.reset();
    EXPECT_TRUE(DownloadUpdate(system, nullptr).ok()) << "the whole build";
}

// ---- The restart helper's system steps -------------------------------------

pid_t forkPausing() {
    // The child sleeps in pause() until a signal ends it.
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

TEST(RestartHelper, AProcessThatHasGoneIsNotWaitedFor) {
    pid_t pid = forkPausing();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    // The process is killed and reaped first, so its id no longer names a process when the wait is
    // called.
    waitpid(pid, nullptr, 0);
    Status s = platform::WaitForProcessExit(static_cast<uint32_t>(pid));
    EXPECT_TRUE(s.ok()) << s.error().text;
    EXPECT_TRUE(platform::WaitForProcessExit(0x7fffffff).ok()) << "no such process";
    // 0xffffffff is above the largest positive pid_t, and the wait must still return success for
    // it.
    EXPECT_TRUE(platform::WaitForProcessExit(0xffffffffu).ok()) << "beyond any process id";
}

// The thread is asleep in the kernel (in the wait, not running).
bool threadSleeps(pid_t tid) {
    // In the stat line the state follows ") " after the thread name; rfind is used because the
    // name itself may contain ')'. In "1234 (x) S ...", close+2 points to 'S'.
    std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST(RestartHelper, WaitsForARunningProcess) {
    pid_t pid = forkPausing();
    ASSERT_GT(pid, 0);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> killed{false}, returnedEarly{false};
    Status result;
    std::thread waiter([&] {
        // The thread id is published so that the main thread can poll its state in /proc.
        tid = gettid();
        result = platform::WaitForProcessExit(static_cast<uint32_t>(pid));
        // returnedEarly is true if the wait ended before the main thread set killed.
        returnedEarly = !killed;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The main thread polls until the waiter sleeps in the kernel, or until 30 s have passed.
    while ((tid == 0 || !threadSleeps(tid)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // killed is set before the signal, so a return caused by the signal never counts as early.
    killed = true;
    kill(pid, SIGTERM);
    waiter.join();
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(result.ok()) << result.error().text;
    EXPECT_FALSE(returnedEarly) << "returned while the process still ran";
}

TEST(RestartHelper, StartsTheProgramDetachedInItsFolder) {
    TempDir dir;
    // The spaces in both the folder and the file name check that the path reaches the program
    // unsplit.
    const fs::path program = dir.path() / "bin dir" / "new build";
    // The script writes its folder, its argument count and its session id to a temporary file and
    // then renames it, so the poll below never reads a half-written result.
    writeFile(program,
              "#!/bin/sh\n{ pwd; echo \"$#\"; ps -o sid= -p $$; } > \"$0.ran.tmp\"\n"
              "mv \"$0.ran.tmp\" \"$0.ran\"\n");
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(platform::StartProgram(program).ok());
    const fs::path ran = program.string() + ".ran";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(ran));
    std::istringstream lines(readFile(ran));
    std::string cwd, argc, sid;
    std::getline(lines, cwd);
    std::getline(lines, argc);
    std::getline(lines, sid);
    EXPECT_EQ(cwd, program.parent_path().string());
    // "0" means no arguments were passed to the program.
    EXPECT_EQ(argc, "0");
    // A session id different from the test's shows that the program was started detached.
    EXPECT_NE(std::atoi(sid.c_str()), getsid(0)) << "a session of its own";

    // Starting a program that does not exist must report failure.
    EXPECT_FALSE(platform::StartProgram(dir.path() / "missing").ok());
}

}  // namespace mivra::testing
