// A request on a kept-alive connection must not wait for the client's delayed
// acknowledgement of the previous answer: the pages load their kit and
// stylesheet over one connection, and such a wait (40 ms on Linux, 200 ms on
// Windows) was paid by every web window. The second request on a connection
// is compared with the first on fresh connections in the same run, so a
// loaded machine slows both alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/http_test_client.h"
#include "support/temp_dir.h"
#include "web/server.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using Clock = std::chrono::steady_clock;
using testing::HttpTestClient;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from sending the request to the whole answer; negative on failure.
double timedGet(HttpTestClient& client, const std::string& request) {
    auto start = Clock::now();
    if (!client.sendRaw(request)) return -1;
    auto reply = client.read();
    if (!reply || reply->status != 200) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(KeepAliveTest, LaterRequestsOnAConnectionAnswerAsFastAsTheFirst) {
    testing::TempDir dir;
    auto server = startWebServer("", dir.path());
    ASSERT_TRUE(server) << server.error().text;
    auto port = static_cast<uint16_t>(std::stoi((*server)->addr.substr((*server)->addr.find(':') + 1)));

    // A stylesheet and a script: files of the page set, as a page loads them.
    for (const char* path : {"/static/styles.css", "/static/common.js"}) {
        std::string request = "GET /" + (*server)->secret + path + " HTTP/1.1\r\nHost: " + (*server)->addr + "\r\n\r\n";
        std::vector<double> first, later;
        for (int round = 0; round < 7; ++round) {
            HttpTestClient client(port);
            ASSERT_TRUE(client.connected());
            double t = timedGet(client, request);
            ASSERT_GE(t, 0) << path;
            first.push_back(t);
            for (int i = 0; i < 2; ++i) {
                t = timedGet(client, request);
                ASSERT_GE(t, 0) << path;
                later.push_back(t);
            }
        }
        // The wait this guards against is tens of milliseconds for an answer
        // that takes about one; the margin absorbs a busy machine's jitter.
        EXPECT_LT(median(later), 3 * median(first) + 15) << path << ": first " << median(first) << " ms";
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
