// Publishing's Windows parts: the token in the Credential Manager, and the
// WinHTTP upload's refusals that need no trusted server (a loopback HTTPS
// server would need its authority in the system's store).
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace mivra::testing {
namespace MIVRA_UNITY_ID {

TEST(CredentialManagerStore, KeepsReplacesAndForgetsTheToken) {
    auto store = platform::NativeSecretStore();
    ASSERT_TRUE(store->Available());
    (void)store->Remove("mivra-test");
    auto absent = store->Read("mivra-test");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().text, "not found");
    ASSERT_TRUE(store->Write("mivra-test", "first").ok());
    const std::string second = "second \xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD";
    // Writing the same name again replaces the value, and the separate name stays independent.
    ASSERT_TRUE(store->Write("mivra-test", second).ok());
    ASSERT_TRUE(store->Write("mivra-other", "other").ok());
    auto read = store->Read("mivra-test");
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(*read, second);
    ASSERT_TRUE(store->Remove("mivra-test").ok());
    EXPECT_FALSE(store->Read("mivra-test").ok());
    // Removing a name that is not there still succeeds.
    EXPECT_TRUE(store->Remove("mivra-test").ok()) << "forgetting what is not there";
    auto other = store->Read("mivra-other");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, "other");
    EXPECT_TRUE(store->Remove("mivra-other").ok());
}

// Refused before anything is sent: the server hears of none of them.
TEST(WinHttpSend, RefusesWhatIsNotAnHttpsUploadOfAReadableFile) {
    // The server answers any request with 200, so an empty targets() at the end proves no request
    // reached it.
    ScriptedHttpServer server([](HttpExchange& ex) { ex.send(httpResponse(200, "https://x.test/a")); });
    ASSERT_TRUE(server.listening());
    TempDir dir;
    writeFile(dir.path() / "a.png", "png");
    struct Case {
        const char* name;
        std::string method, url;
        std::filesystem::path file;
        const char* error;
    };
    // The HTTPS cases point at loopback port 1, so the refusals come from the method check and the
    // file read before any connection.
    const Case cases[] = {
        {"plain http", "POST", server.url("/up"), dir.path() / "a.png", "https required"},
        {"no address", "PUT", "", dir.path() / "a.png", "https required"},
        {"another method", "GET", "https://127.0.0.1:1/up", dir.path() / "a.png", "unknown method"},
        {"missing file", "PUT", "https://127.0.0.1:1/up", dir.path() / "gone.png", "cannot read file"},
    };
    for (const Case& c : cases) {
        platform::HttpSendRequest r;
        r.method = c.method;
        r.url = c.url;
        r.bodyFile = c.file;
        r.headers = {"Authorization: Bearer tok"};
        auto answer = platform::HttpSend(r);
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_EQ(answer.error().text, c.error) << c.name;
    }
    // No case sent anything, since the server saw no request.
    EXPECT_TRUE(server.targets().empty());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::testing
