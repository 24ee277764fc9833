// Packet times of a record stream from what the server reports, played
// through packet by packet.
#include "platform/linux/pulse_timing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

constexpr int64_t kMs = 10'000;  // ticks
constexpr int64_t kT0 = 1'000'000 * kMs;
constexpr uint64_t kPacketFrames = 960;  // 20 ms at 48 kHz

struct packet {
    int64_t now;                         // ms after kT0
    int64_t readable;                    // ms waiting on this side
    std::optional<timingReport> report;  // in ms after kT0 and ms; converted below
    int64_t want;                        // ms after kT0
};

struct timingCase {
    std::string name;
    std::vector<packet> packets;  // 20 ms each, read one after the other
    // From the stream's start, with its first packets waiting for the clock
    // to settle, and then where the first frame lies; otherwise the clock is
    // taken as settled from the first packet on.
    bool fromStart = false;
    int64_t firstAt = 0;  // ms after kT0
};

std::optional<timingReport> report(int64_t stamp, int64_t queued) { return timingReport{stamp, queued}; }

TEST(PulsePacketTime, FollowsTheReportsAndTheStreamsOwnClock) {
    const std::vector<timingCase> cases = {
        {"a report with data queued places the first packet that far before it",
         {{70, 20, report(60, 30), 30}, {90, 20, std::nullopt, 50}}},
        {"a report made before the first packet existed says nothing of it",
         {{70, 20, report(3, 0), 50}, {92, 20, std::nullopt, 70}}},
        {"a report that has been read past says nothing either", {{70, 20, report(3, -40), 50}}},
        {"without a report the data waiting here is what is known", {{70, 20, std::nullopt, 50}}},
        {"small wobbles leave the stream's clock alone",
         {{70, 20, std::nullopt, 50}, {150, 20, std::nullopt, 70}, {95, 20, std::nullopt, 90}}},
        {"one packet that seems late is not believed",
         {{70, 20, std::nullopt, 50}, {250, 20, std::nullopt, 70}, {110, 20, std::nullopt, 90}}},
        {"after a real gap the clock moves on by the least lateness once it has lasted on the wall clock",
         {{70, 20, std::nullopt, 50},
          {3090, 20, std::nullopt, 70},
          {3110, 20, std::nullopt, 90},
          {3150, 20, std::nullopt, 110},
          {3150, 20, std::nullopt, 130},
          {3170, 20, std::nullopt, 150},
          {3190, 20, std::nullopt, 3170},
          {3210, 20, std::nullopt, 3190}}},
        {"a backlog read in one burst after this thread was held up leaves the clock alone",
         {{70, 20, std::nullopt, 50},
          {300, 20, std::nullopt, 70},
          {300, 20, std::nullopt, 90},
          {300, 20, std::nullopt, 110},
          {301, 20, std::nullopt, 130},
          {301, 20, std::nullopt, 150},
          {301, 20, std::nullopt, 170},
          {301, 20, std::nullopt, 190},
          {301, 20, std::nullopt, 210},
          {301, 20, std::nullopt, 230},
          {301, 20, std::nullopt, 250},
          {301, 20, std::nullopt, 270},
          {320, 20, std::nullopt, 290},
          {340, 20, std::nullopt, 310}}},
        {"a packet well before the clock moves it back at once",
         {{300, 20, std::nullopt, 280}, {150, 20, std::nullopt, 130}}},
        {"a first packet read in a burst is placed by the least estimate once the wall clock has moved on",
         {{300, 20, std::nullopt, 280},
          {300, 20, std::nullopt, 280},
          {300, 20, std::nullopt, 280},
          {300, 20, std::nullopt, 280},
          {300, 20, std::nullopt, 280},
          {320, 20, std::nullopt, 300},
          {340, 20, std::nullopt, 320},
          {360, 20, std::nullopt, 340},
          {380, 20, std::nullopt, 360},
          {400, 20, std::nullopt, 380},
          {420, 20, std::nullopt, 400}},
         true,
         200},
    };
    for (const timingCase& tc : cases) {
        streamClock c;
        c.rate = 48000;
        c.settled = !tc.fromStart;
        for (size_t i = 0; i < tc.packets.size(); ++i) {
            const packet& p = tc.packets[i];
            std::optional<timingReport> r;
            if (p.report) r = timingReport{kT0 + p.report->stamp * kMs, p.report->queued * kMs};
            const int64_t at = packetTime(kT0 + p.now * kMs, p.readable * kMs, r, c);
            EXPECT_EQ(at, kT0 + p.want * kMs) << tc.name << ", packet " << i;
            c.framesRead += kPacketFrames;
        }
        if (tc.fromStart) {
            EXPECT_TRUE(c.settled) << tc.name;
            EXPECT_EQ(frameTime(c, 0), kT0 + tc.firstAt * kMs) << tc.name;
        }
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
