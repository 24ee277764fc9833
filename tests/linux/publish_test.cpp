// Publishing on the real system: uploads over libcurl to a scripted server
// behind TLS with a throwaway authority, folders that refuse the copy, and
// the token kept by a keyring daemon started for the test.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "app/publisher.h"
#include "core/utf8_path.h"
#include "platform/process.h"
#include "support/output_lines.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "support/tls_proxy.h"

namespace mivra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace MIVRA_UNITY_ID {

// Success maps to an empty string, so comparing with an expected error text fails when publishing
// succeeds.
std::string errorOf(const Result<std::string>& r) { return r.ok() ? "" : r.error().text; }

// A request as the server saw it.
struct Received {
    // This holds the request line and headers, cut in serve to end with the last header's CRLF.
    std::string head;
    std::string body;
};

// What the server answers to a path.
using Route = std::function<void(HttpExchange&, const Received&)>;

// The scripted plain server behind the TLS proxy of tests/support; the
// trusted authority is made known through SSL_CERT_FILE for the test's life.
class HttpsUploadServer {
public:
    explicit HttpsUploadServer(const fs::path& dir)
        : server_([this](HttpExchange& ex) { serve(ex); }), proxy_(server_.port(), dir) {
        // These three variables are saved and removed, so ca.pem alone decides which authority
        // curl trusts during the test.
        for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) {
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            unsetenv(name);
        }
        // ca.pem lives in the folder that was given to the proxy.
        setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    }
    // SSL_CERT_FILE is removed first, so when it was set before the test, the restore loop brings
    // back its old value.
    ~HttpsUploadServer() {
        unsetenv("SSL_CERT_FILE");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

    bool ready() const { return proxy_.ready(); }
    // This goes through the TLS proxy. plainUrl goes straight to the plain server, without TLS.
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(proxy_.trustedPort()) + path;
    }
    std::string plainUrl(const std::string& path) const { return server_.url(path); }

    // The key is the exact request target, including any query string. Routing the same path again
    // replaces the earlier handler.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(r);
    }
    // A copy is returned, so the caller can go through it while the server keeps recording.
    std::vector<Received> received() {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    void serve(HttpExchange& ex) {
        Received r{ex.head(), ex.body()};
        // Everything after the blank line is dropped, but the final CRLF is kept so that
        // headerValue finds an end for the last header. Example: "PUT / HTTP/1.1\r\nA: b\r\n\r\n"
        // becomes "PUT / HTTP/1.1\r\nA: b\r\n".
        r.head = r.head.substr(0, r.head.find("\r\n\r\n") + 2);
        // The route is copied under the lock and run outside it, so a handler that never answers
        // (/stall) does not block route, received or other requests. A request is recorded even
        // when no route matches and it gets a 404.
        Route route;
        {
            std::lock_guard lock(mu_);
            received_.push_back(r);
            auto it = routes_.find(ex.target());
            if (it != routes_.end()) route = it->second;
        }
        if (route) {
            route(ex, r);
        } else {
            ex.send(httpResponse(404, "no route"));
        }
    }

    ScriptedHttpServer server_;
    TlsProxy proxy_;
    std::mutex mu_;
    std::map<std::string, Route> routes_;
    std::vector<Received> received_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A credential store in memory, so that the upload tests need no daemon.
class MemorySecrets : public platform::SecretStore {
public:
    // std::less<> lets find take a string_view directly, without building a string.
    std::map<std::string, std::string, std::less<>> kept;
    bool Available() override { return true; }
    Result<std::string> Read(std::string_view name) override {
        auto it = kept.find(name);
        if (it == kept.end()) return Error{"not found"};
        return it->second;
    }
    Status Write(std::string_view name, std::string_view secret) override {
        kept[std::string(name)] = secret;
        return {};
    }
    Status Remove(std::string_view name) override {
        // Removing a name that is not kept also succeeds.
        if (auto it = kept.find(name); it != kept.end()) kept.erase(it);
        return {};
    }
};

// The search runs on a lower-cased copy, so the name must be passed in lower case. Requiring
// "\r\n" in front means the name has to start a header line, so the request line can never match.
std::string headerValue(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // The value starts after CRLF (2), the name and the colon (1). For "\r\nx-client: mivra\r\n"
    // with at = 0, from = 11, the space is skipped and "mivra" is taken up to the next CRLF.
    size_t from = at + 3 + name.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
}

// The token is distinctive, so finding it in an error text or a request line cannot happen by
// chance.
const char kToken[] = "tok-5ecr3t-7f3a";

class PublishUploadTest : public ::testing::Test {
protected:
    // dir is declared before server, so the folder exists when the proxy is given its path.
    PublishUploadTest() : server(dir.path()) {
        file = dir.path() / "Mivra_20261216_091500.png";
        // The content is the eight-byte PNG signature, 200,000 filler bytes and an "--end" tail.
        // The exact-bytes comparisons below catch any byte that is lost or added.
        content = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200'000, 'p') + "--end";
        writeFile(file, content);
        // secrets is shared, so a test can still clear the kept tokens after the services have
        // been set up.
        secrets->kept[std::string(kPublishTokenName)] = kToken;
        services.secrets = secrets;
        // timeLimit is read at each send, so a test can shorten it just before it calls publish.
        services.send = [this](platform::HttpSendRequest r) {
            r.timeLimit = timeLimit;
            return platform::HttpSend(r);
        };
        target.kind = "upload";
        target.method = "POST";
        target.field = "image";
        // The {token} placeholder must come out as the stored token, as the authorization check
        // below expects.
        target.headers = "Authorization: Bearer {token}\nX-Client: mivra";
        target.linkFrom = "data.url";
    }

    Result<std::string> publish() {
        publishProgress p;
        // Every progress report is recorded, so the test can check the order and the last value.
        p.onPercent = [this](int percent) { percents.push_back(percent); };
        return PublishFile(target, file, services, p);
    }

    TempDir dir;
    HttpsUploadServer server;
    fs::path file;
    std::string content;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    publishServices services;
    publishTarget target;
    std::chrono::milliseconds timeLimit = 30s;
    std::vector<int> percents;
};

TEST_F(PublishUploadTest, PostsAMultipartFormAndTakesTheLinkFromTheJsonAnswer) {
    ASSERT_TRUE(server.ready());
    server.route("/api/upload?album=1", [](HttpExchange& ex, const Received&) {
        ex.send(httpResponse(200, R"({"data":{"url":"https://img.example.test/a1.png"}})"));
    });
    target.url = server.url("/api/upload?album=1");
    auto link = publish();
    ASSERT_TRUE(link) << link.error().text;
    EXPECT_EQ(*link, "https://img.example.test/a1.png");

    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    // The method is the request line up to its first space.
    EXPECT_EQ(got[0].head.substr(0, got[0].head.find(' ')), "POST");
    EXPECT_EQ(headerValue(got[0].head, "authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(headerValue(got[0].head, "x-client"), "mivra");
    const std::string type = headerValue(got[0].head, "content-type");
    // rfind with a start of 0 tests whether the type begins with this text.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    // If the boundary appeared inside the file, the form would end early when read back.
    EXPECT_EQ(content.find(boundary), std::string::npos);
    const std::string want = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"image\"; "
                             "filename=\"Mivra_20261216_091500.png\"\r\nContent-Type: image/png\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    // EXPECT_TRUE is used instead of EXPECT_EQ, so a mismatch reports only the size and does not
    // print about 200 KB of body.
    EXPECT_TRUE(got[0].body == want) << "the form as sent differs; " << got[0].body.size() << " bytes";
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // The reports must never go down and must end at exactly 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(PublishUploadTest, PutsTheRawFileAndTakesTheLinkFromLocationAfterAnHttpsRedirect) {
    ASSERT_TRUE(server.ready());
    // A 307 keeps the method and the body, so the PUT is sent again to the new place and two
    // requests are recorded.
    server.route("/old", [this](HttpExchange& ex, const Received&) {
        ex.send(httpResponse(307, "", true, "Location: " + server.url("/new/shot.png") + "\r\n"));
    });
    server.route("/new/shot.png", [](HttpExchange& ex, const Received&) {
        ex.send(httpResponse(201, "created", true, "Location: https://cdn.example.test/x/shot.png\r\n"));
    });
    target.method = "PUT";
    target.field = "";
    // The link is taken from the Location header of the final answer, not of the redirect.
    target.linkFrom = "location";
    target.url = server.url("/old");
    auto link = publish();
    ASSERT_TRUE(link) << link.error().text;
    EXPECT_EQ(*link, "https://cdn.example.test/x/shot.png");
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    for (const Received& r : got) {
        EXPECT_EQ(r.head.substr(0, r.head.find(' ')), "PUT");
        EXPECT_EQ(headerValue(r.head, "content-type"), "image/png");
        EXPECT_TRUE(r.body == content) << "the whole file, again after the redirect; " << r.body.size() << " bytes";
    }
}

// Every failure is reported as one, never as a link; the token reaches only
// the server's Authorization header, never an address or an error text.
TEST_F(PublishUploadTest, FailuresAreReportedAndTheTokenStaysInItsHeader) {
    ASSERT_TRUE(server.ready());
    server.route("/403", [](HttpExchange& ex, const Received&) { ex.send(httpResponse(403, "denied")); });
    server.route("/503", [](HttpExchange& ex, const Received&) { ex.send(httpResponse(503, "later")); });
    // No answer is ever sent here, so only the time limit can end the upload.
    server.route("/stall", [](HttpExchange& ex, const Received&) { ex.waitForClose(); });
    server.route("/to-http", [this](HttpExchange& ex, const Received&) {
        ex.send(httpResponse(307, "", true, "Location: " + server.plainUrl("/plain") + "\r\n"));
    });
    server.route("/plain", [](HttpExchange& ex, const Received&) {
        // If the redirect to plain HTTP were followed, this would answer with a valid link, and
        // the case would pass as a success and not as the expected error.
        ex.send(httpResponse(200, R"({"data":{"url":"https://img.example.test/leak"}})"));
    });
    server.route("/no-link", [](HttpExchange& ex, const Received&) { ex.send(httpResponse(200, R"({"ok":1})")); });
    server.route("/huge", [](HttpExchange& ex, const Received&) {
        // The answer is longer than kMaxPublishAnswer before its link even begins, so the size
        // limit, not the missing link, must decide.
        ex.send(httpResponse(200, std::string(kMaxPublishAnswer + 1, ' ') + "https://img.example.test/a"));
    });
    server.route("/ftp-link", [](HttpExchange& ex, const Received&) {
        ex.send(httpResponse(200, R"({"data":{"url":"ftp://img.example.test/a"}})"));
    });
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/403", "HTTP 403"},
        {"/503", "HTTP 503"},
        {"/stall", "timed out"},
        {"/to-http", "https required"},
        {"/no-link", "no link in answer"},
        {"/huge", "answer too large"},
        {"/ftp-link", "link not http"},
    };
    // The stalled answer ends by the time limit the test sets, not by the
    // program's minutes.
    timeLimit = 2s;
    for (const Case& c : cases) {
        target.url = server.url(c.path);
        auto link = publish();
        // The whole error text must match, and it must not contain the token.
        EXPECT_EQ(errorOf(link), c.error) << c.path;
        if (!link) {
            EXPECT_EQ(link.error().text.find(kToken), std::string::npos) << c.path;
        }
    }
    bool plainReached = false;
    for (const Received& r : server.received()) {
        // The request line carries the full target with its query, so the token must not appear in
        // any address.
        const std::string line = r.head.substr(0, r.head.find("\r\n"));
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        if (line.find("/plain") != std::string::npos) plainReached = true;
    }
    EXPECT_FALSE(plainReached) << "a redirect to plain HTTP was followed";
}

TEST_F(PublishUploadTest, NothingIsSentWithoutTheTokenItNeeds) {
    ASSERT_TRUE(server.ready());
    target.url = server.url("/api/upload");
    // With the stored token gone, or with no store at all, publishing stops before any request is
    // sent.
    secrets->kept.clear();
    EXPECT_EQ(errorOf(publish()), "token missing");
    services.secrets = nullptr;
    EXPECT_EQ(errorOf(publish()), "token missing");
    target.url = "http://127.0.0.1:1/api/upload";
    // The store is still null here, yet the error is about https, so the address is checked before
    // the token.
    EXPECT_EQ(errorOf(publish()), "https required");
    // None of the three attempts reached the server.
    EXPECT_TRUE(server.received().empty());
}

// A small tmpfs mounted for the test (mounting needs the right to), read-only
// or not; unmounted however the test ends.
class SmallMount {
public:
    SmallMount(const fs::path& at, const char* options, unsigned long flags) : at_(at) {
        fs::create_directories(at);
        // Both nosuid and nodev are always added. A failed mount, for example without the right to
        // mount, only leaves mounted_ false and throws nothing.
        mounted_ = mount("mivra-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options) == 0;
    }
    ~SmallMount() {
        // MNT_DETACH removes the mount even if something inside it is still open.
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(PublishToFolderOnDisk, AReadOnlyFolderAndAFullDiskAreReportedWithoutPartialFiles) {
    TempDir dir;
    const fs::path shot = dir.path() / "Mivra_20261216_091500.png";
    // The 300 KiB shot cannot fit on the 256 KiB file system used below.
    writeFile(shot, std::string(300 * 1024, 'p'));
    publishTarget t;
    t.kind = "folder";
    t.linkPrefix = "https://example.test/";

    // Read-only: a read-only mount where the test may mount (permissions
    // do not stop the superuser), else a folder without write permission.
    const fs::path readOnly = dir.path() / "ro";
    {
        SmallMount ro(readOnly, "size=256k,mode=0755", MS_RDONLY);
        if (!ro.mounted()) {
            // The superuser ignores permission bits, so the chmod fallback would not make the
            // folder read-only, and the case cannot be tested.
            if (geteuid() == 0) GTEST_SKIP() << "cannot mount, and permissions do not stop the superuser";
            fs::create_directories(readOnly);
            ::chmod(readOnly.c_str(), 0555);
        }
        t.folder = pathToUtf8(readOnly);
        // The refused copy must leave nothing behind in the folder.
        EXPECT_EQ(errorOf(PublishFile(t, shot, {})), "folder not writable");
        EXPECT_TRUE(fs::is_empty(readOnly));
        ::chmod(readOnly.c_str(), 0755);
    }

    const fs::path small = dir.path() / "small";
    SmallMount disk(small, "size=256k,mode=0700", 0);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    t.folder = pathToUtf8(small);
    // The copy runs out of space part way through, and the empty folder shows the partial file was
    // removed.
    EXPECT_EQ(errorOf(PublishFile(t, shot, {})), "disk full");
    EXPECT_TRUE(fs::is_empty(small)) << "the part written was left behind";
}

// Sets environment variables for its life, putting back what was there.
class ScopedEnvironment {
public:
    // Every call saves the previous value, even for a name already set. The destructor restores in
    // reverse order, so the value from before the first set wins. HOME set twice is restored first
    // to its first new value and then to the original.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The Secret Service of a keyring daemon on a session bus of the test's own.
class PrivateKeyring {
public:
    PrivateKeyring(const fs::path& dir, ScopedEnvironment& env) {
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        // These changes go through env, which is declared before the keyring in the test, so they
        // are undone only after both daemons are killed.
        env.set("HOME", (dir / "home").string());
        env.set("XDG_DATA_HOME", (dir / "home" / "data").string());
        env.set("XDG_RUNTIME_DIR", (dir / "run").string());
        // --print-address=1 writes the bus address to descriptor 1, which is standard output and
        // so reaches out_.
        bus_ = start({"dbus-daemon", {"--session", "--nofork", "--print-address=1"}}, false);
        if (!bus_) return;
        // This waits up to 20 s for the first line. If none arrives, the constructor returns with
        // ready_ still false.
        const auto address = out_.next(20s);
        if (!address) return;
        env.set("DBUS_SESSION_BUS_ADDRESS", *address);
        // The login keyring is made and unlocked with the password read from
        // standard input, so that nothing asks the user.
        keyring_ = start({"gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"}}, true);
        if (!keyring_) return;
        (void)keyring_->WriteStdin("test-password");
        // Closing standard input ends the password the daemon reads.
        keyring_->CloseStdin();
        // Ready once its service name is on the bus.
        auto wait =
            platform::StartProcess({"gdbus", {"wait", "--session", "--timeout", "20", "org.freedesktop.secrets"}}, {});
        // gdbus wait succeeds only if the secrets service name appears on the bus within 20 s.
        ready_ = wait && (*wait)->Wait() == 0;
    }
    ~PrivateKeyring() {
        // The keyring is killed before the bus it is connected to.
        if (keyring_) keyring_->Kill();
        if (bus_) bus_->Kill();
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<platform::Process> start(platform::Command cmd, bool stdinPipe) {
        platform::ProcessStreams streams;
        streams.stdinPipe = stdinPipe;
        // Both daemons write into the same out_. Only the first line, the bus address, is ever
        // read from it.
        streams.onStdout = out_.sink();
        auto p = platform::StartProcess(std::move(cmd), std::move(streams));
        if (!p) return nullptr;
        return std::move(p).value();
    }

    OutputLines out_;  // before the processes, which write to it until they end
    std::unique_ptr<platform::Process> bus_, keyring_;
    bool ready_ = false;
};

TEST(SecretServiceStore, KeepsReplacesAndForgetsTheToken) {
    TempDir dir;
    ScopedEnvironment env;
    auto store = platform::NativeSecretStore();
    // No session bus at all: nothing can be kept, and it says so.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
    EXPECT_FALSE(store->Available());
    EXPECT_FALSE(store->Write("mivra-test", "x").ok());

    PrivateKeyring keyring(dir.path() / "keyring", env);
    // Missing daemons cause the test to be skipped, not to fail.
    if (!keyring.ready()) GTEST_SKIP() << "the keyring daemon (gnome-keyring, dbus-daemon) could not be started";
    ASSERT_TRUE(store->Available());
    auto absent = store->Read("mivra-test");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().text, "not found");
    ASSERT_TRUE(store->Write("mivra-test", "first").ok());
    // The second value replaces the first and includes non-ASCII UTF-8 bytes, which must come back
    // unchanged.
    ASSERT_TRUE(store->Write("mivra-test", "second \xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD").ok());
    // A second name shows that Remove affects only the name it is given.
    ASSERT_TRUE(store->Write("mivra-other", "other").ok());
    auto read = store->Read("mivra-test");
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(*read, "second \xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD");
    ASSERT_TRUE(store->Remove("mivra-test").ok());
    EXPECT_FALSE(store->Read("mivra-test").ok());
    // Removing a name that is already gone still succeeds.
    EXPECT_TRUE(store->Remove("mivra-test").ok()) << "forgetting what is not there";
    auto other = store->Read("mivra-other");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, "other");
}

}  // namespace MIVRA_UNITY_ID

}  // namespace mivra::testing
