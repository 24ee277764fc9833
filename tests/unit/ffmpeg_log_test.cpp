/*
 * Checks how ffmpegLog works out the video start from FFmpeg's log output, which it takes through
 * Write while reading the time from an injected clock. The clock reading at the first write that
 * holds the input line counts as the opening time. The first start: value in the kept head of the
 * log replaces it only when that value parses and lies less than 5 s from the opening time.
 * Without an input line there is no start at all. Only a bounded head of the output is kept, yet
 * Write always reports every byte as taken.
 */
#include "core/ffmpeg_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using Clock = ffmpegLog::Clock;
using namespace std::chrono_literals;

// A fixed clock reading, in whole seconds since the clock's epoch, that every case is measured
// against.
constexpr int64_t kNowSeconds = 1700000000;
const Clock::time_point kNow{std::chrono::seconds(kNowSeconds)};

const char kInput[] = "Input #0, gdigrab, from 'desktop':\n";
// Builds one line holding a start: field, with the given text as its value.
std::string startLine(const std::string& value) { return "  Duration: N/A, start: " + value + ", bitrate: N/A\n"; }

TEST(FfmpegLog, VideoStartPrefersFfmpegsOwnTimeNearTheOpening) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::optional<Clock::time_point> want;
    };
    // Being off by 5 s in either direction is already rejected, so the window is strictly under 5
    // s. A first start of N/A blocks any later one, and text split across writes still joins into
    // one line.
    const Case cases[] = {
        {"start shortly before the opening was seen", {kInput + startLine("1699999999.250000")}, kNow - 750ms},
        // Fractions that a double holds exactly near 1.7e9 seconds.
        {"start 4.75 seconds later", {kInput + startLine("1700000004.750000")}, kNow + 4750ms},
        {"start 4.75 seconds earlier", {kInput + startLine("1699999995.250000")}, kNow - 4750ms},
        {"start 5 seconds later is ignored", {kInput + startLine("1700000005.000000")}, kNow},
        {"start 5 seconds earlier is ignored", {kInput + startLine("1699999995.000000")}, kNow},
        {"start 6 seconds earlier is ignored", {kInput + startLine("1699999994.000000")}, kNow},
        {"zero start", {kInput + startLine("0.000000")}, kNow},
        {"no start at all", {kInput}, kNow},
        {"start split from its number",
         {kInput + std::string("  Duration: N/A, start: "), "1700000000.500000\n"},
         kNow + 500ms},
        {"malformed number", {kInput + startLine("1700000000.5.1")}, kNow},
        {"only the first start counts", {kInput + startLine("N/A") + startLine("1700000000.5")}, kNow},
        {"start before the input line in the same write", {startLine("1700000001.0") + kInput}, kNow + 1s},
        {"input never opened", {startLine("1700000000.000000")}, std::nullopt},
        {"nothing written", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ffmpegLog log([] { return kNow; });
        for (const std::string& w : c.writes) EXPECT_EQ(log.Write(w), w.size());
        EXPECT_EQ(log.videoStart(), c.want);
    }
}

TEST(FfmpegLog, OpenedAtIsTheWriteThatFirstHoldsTheInputLine) {
    Clock::time_point now = kNow;
    // The clock moves one second per write. The input line arrives in the second write at kNow + 1
    // s, and a later line that also begins with Input #0 does not move the opening time.
    ffmpegLog log([&] { return now; });
    log.Write("ffmpeg version n6\n");
    now += 1s;
    log.Write(kInput);
    now += 1s;
    log.Write("Input #0 again\nframe=1\n");
    EXPECT_EQ(log.videoStart(), kNow + 1s);
}

TEST(FfmpegLog, FractionOfTheStartBecomesNanoseconds) {
    ffmpegLog log([] { return kNow; });
    log.Write(kInput + startLine("1700000000.123456"));
    auto start = log.videoStart();
    ASSERT_TRUE(start.has_value());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start->time_since_epoch()).count();
    // 123456 µs is 123456000 ns; the 1000 ns tolerance allows for the double the number is parsed
    // into.
    EXPECT_NEAR(static_cast<double>(ns - kNowSeconds * 1000000000LL), 123456000.0, 1000.0);
}

TEST(FfmpegLog, HeadStopsGrowingOnceFull) {
    struct Case {
        const char* name;
        size_t fillBefore;
        bool startSeen;
    };
    const Case cases[] = {
        // The write that crosses the limit is still kept whole.
        {"start in the write that fills the head", ffmpegLog::kHeadLimit - 1, true},
        {"start after the head is full", ffmpegLog::kHeadLimit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ffmpegLog log([] { return kNow; });
        std::string fill = kInput;
        // The fill begins with the input line, so the opening is at kNow, and is padded with dots
        // to the case's length.
        fill.resize(c.fillBefore, '.');
        EXPECT_EQ(log.Write(fill), fill.size());
        const std::string line = startLine("1700000002.000000");
        EXPECT_EQ(log.Write(line), line.size());  // dropped or kept, every byte is taken
        // When the head was already full, the start line is dropped and the opening time stands.
        EXPECT_EQ(log.videoStart(), c.startSeen ? kNow + 2s : kNow);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
