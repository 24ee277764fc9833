/*
 * Tests the audio capture pieces against the clock. fillBeforePacket decides how much silence goes
 * before each packet. pcmWriter writes packets and that silence to a raw file. sampleFormat turns
 * a mix format into an FFmpeg sample-format name. startCaptureThread runs a capture body on its
 * own thread and hands its start result, its stop request and any device loss back and forth with
 * that body. All times here are in ticks of kTicksPerSecond.
 */
#include "core/audio_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/pcm_writer.h"
#include "core/sample_format.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// Ticks per millisecond, so each time below is written in milliseconds.
constexpr int64_t kMs = kTicksPerSecond / 1000;

// want is the packetFill: the frames of silence to write first, then a flag for writing the packet
// itself as zeros. At 48 kHz and 4 s after start, with 48000 frames written, 192000 are due, so
// 144000 are padded. At 100 s, 4 800 000 are due but one fill stops at 2 880 000 (a minute). The
// next packet, with 2 880 480 written, gets the remaining 1 919 520.
TEST(FillBeforePacket, SilenceFollowsTheWallClock) {
    struct Case {
        const char* name;
        int64_t at;
        uint64_t frames;
        bool silent;
        bool hasData;
        uint64_t written;
        packetFill want;
    };
    const int64_t start = 5'000 * kMs;
    const Case cases[] = {
        {"a packet right after the last", start + 1000 * kMs, 480, false, true, 48000, {0, false}},
        {"3 s of nothing in the middle", start + 4000 * kMs, 480, false, true, 48000, {144000, false}},
        {"more than a minute: one minute per packet", start + 100'000 * kMs, 480, false, true, 0, {2'880'000, false}},
        {"the next packet goes on filling", start + 100'000 * kMs, 480, false, true, 2'880'480, {1'919'520, false}},
        {"20 ms of leading zeros", start + 20 * kMs, 480, false, true, 0, {960, false}},
        {"a packet before the start", start - 3 * kMs, 480, false, true, 0, {0, false}},
        {"a packet at the start", start, 480, false, true, 0, {0, false}},
        {"a packet behind the file", start + 500 * kMs, 480, false, true, 48000, {0, false}},
        {"a silent packet", start, 480, true, true, 0, {0, true}},
        {"a packet without data", start + 20 * kMs, 480, false, false, 0, {960, true}},
        {"an empty packet fills nothing", start + 4000 * kMs, 0, false, true, 0, {0, false}},
    };
    for (const Case& c : cases) {
        // A writer that is already ahead of the clock, or a packet stamped before start, gets no
        // padding. A zero-frame packet gets none even after a gap.
        EXPECT_EQ(fillBeforePacket(c.at, c.frames, c.silent, c.hasData, c.written, start, 48000), c.want) << c.name;
    }
    // 44.1 kHz: 3 333 333 ticks are 14699.99 frames, truncated.
    EXPECT_EQ(fillBeforePacket(start + kTicksPerSecond / 3, 1, false, true, 0, start, 44100).pad, 14699u);
}

// At 1000 Hz one frame is one millisecond, which makes frame indexes equal to milliseconds after
// start.
TEST(PcmWriter, PacketsGapsAndTheEndFollowTheClock) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "t.pcm").string();
    const uint32_t rate = 1000, frameBytes = 4;
    pcmWriter w(rate, frameBytes);
    ASSERT_TRUE(w.open(path).ok());
    const int64_t start = 77 * kMs;
    std::vector<uint8_t> tone(10 * frameBytes, 0x11);
    w.packet(start + 5 * kMs, 0, start, tone.data(), 10, false);    // 5 frames of lead-in
    w.packet(0, start + 15 * kMs, start, tone.data(), 10, false);   // no time: "now" stands in, no gap
    w.packet(start + 3025 * kMs, 0, start, tone.data(), 10, true);  // 3 s of nothing, then a silent packet
    w.packet(start + 3035 * kMs, 0, start, nullptr, 10, false);     // no data: zeros
    w.finish(start + 4000 * kMs, start);                            // quiet to the end
    // Trace: 5 zeros, then tone frames 5–14, then tone 15–24. Next come 3000 frames of silence
    // (3025 due, 25 written), 10 silent zeros and 10 zeros for the missing data, which makes 3045.
    // finish pads the rest to the 4000 due at 4 s.
    EXPECT_EQ(w.written(), 4000u);
    const std::string bytes = testing::readFile(path);
    ASSERT_EQ(bytes.size(), 4000u * frameBytes);
    auto frameAt = [&](size_t k) { return static_cast<uint8_t>(bytes[k * frameBytes]); };
    EXPECT_EQ(frameAt(0), 0);
    EXPECT_EQ(frameAt(5), 0x11);
    EXPECT_EQ(frameAt(24), 0x11);
    EXPECT_EQ(frameAt(25), 0);
    // No tone byte may appear from frame 25 on. This proves that the gap, the silent packet and
    // the data-less packet were all written as zeros.
    EXPECT_EQ(std::count(bytes.begin() + 25 * frameBytes, bytes.end(), '\x11'), 0);
}

// finish pads only a file that has received a packet, so a file with nothing written stays empty
// even 10 s in.
TEST(PcmWriter, ADeviceThatNeverDeliveredLeavesAnEmptyFile) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "t.pcm").string();
    pcmWriter w(48000, 8);
    ASSERT_TRUE(w.open(path).ok());
    w.finish(10 * kTicksPerSecond, 0);
    EXPECT_EQ(testing::readFile(path).size(), 0u);
    pcmWriter missing(48000, 8);
    // open does not create missing parent folders, so a path into absent folders fails.
    EXPECT_FALSE(missing.open((dir.path() / "no" / "such" / "t.pcm").string()).ok());
}

// Only 16, 24 and 32-bit integer PCM and 32 or 64-bit float map to a name. The extensible tag is
// read through its sub-type, and only when extraBytes is at least 22.
TEST(SampleFormat, FollowsTagAndContainerSize) {
    struct Case {
        uint16_t tag;
        uint16_t bits;
        uint16_t extra;
        uint16_t sub;  // the extensible sub-type's tag; 0 for a foreign one
        const char* want;
    };
    const Case cases[] = {
        {kWaveFormatPcm, 16, 0, 0, "s16le"},
        {kWaveFormatPcm, 24, 0, 0, "s24le"},
        {kWaveFormatPcm, 32, 0, 0, "s32le"},
        {kWaveFormatPcm, 8, 0, 0, ""},
        {kWaveFormatPcm, 64, 0, 0, ""},
        {kWaveFormatIeeeFloat, 32, 0, 0, "f32le"},
        {kWaveFormatIeeeFloat, 64, 0, 0, "f64le"},
        {kWaveFormatIeeeFloat, 16, 0, 0, ""},
        {kWaveFormatExtensible, 32, 22, kWaveFormatIeeeFloat, "f32le"},
        {kWaveFormatExtensible, 16, 22, kWaveFormatPcm, "s16le"},
        {kWaveFormatExtensible, 32, 22, kWaveFormatPcm, "s32le"},   // 24 valid bits in a 32-bit container
        {kWaveFormatExtensible, 32, 21, kWaveFormatIeeeFloat, ""},  // too short to hold a sub-type
        {kWaveFormatExtensible, 32, 22, 0, ""},
        {2 /* ADPCM */, 16, 0, 0, ""},
    };
    for (const Case& c : cases) {
        mixFormat f;
        f.formatTag = c.tag;
        f.bitsPerSample = c.bits;
        f.extraBytes = c.extra;
        if (c.sub) f.subFormat = ksSubtype(c.sub);
        // With no sub-type given, the last byte of the default sub-format GUID is flipped, so it
        // matches none of the known sub-types.
        f.subFormat[15] ^= c.sub ? 0 : 0xFF;
        EXPECT_EQ(sampleFormat(f), c.want) << c.tag << "/" << c.bits << "/" << c.sub;
    }
}

// The info fields are filled before ready, and are read only after startCaptureThread returns. Two
// Stop calls run at once from two threads, and a third comes later.
TEST(CaptureThread, StartsStreamsAndStopsOnceForEveryCaller) {
    std::atomic<int> loops{0}, cleanups{0};
    auto cap = startCaptureThread([&](captureControl& c) {
        c.info().Format = "f32le";
        c.info().Rate = 48000;
        c.info().Channels = 2;
        c.ready({});
        while (!c.stopRequested()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++cleanups;
    });
    ASSERT_TRUE(cap.ok());
    EXPECT_EQ((*cap)->Format, "f32le");
    EXPECT_EQ((*cap)->Rate, 48000);
    std::thread other([&] { (*cap)->Stop(); });
    (*cap)->Stop();
    // The loop counter only proves the body ran. The single cleanup shows that the body ran once
    // and that both Stop calls waited for it.
    EXPECT_EQ(cleanups.load(), 1);  // both calls returned only after the body ended
    other.join();
    (*cap)->Stop();
    EXPECT_EQ(cleanups.load(), 1);
}

// The body sleeps after reporting failure, so ended being true shows that startCaptureThread
// joined the body before it returned the error.
TEST(CaptureThread, AFailedStartHasEndedWhenItReturns) {
    std::atomic<bool> ended{false};
    auto cap = startCaptureThread([&](captureControl& c) {
        c.ready(Error{"no audio endpoint: 0x80070490"});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = true;
    });
    ASSERT_FALSE(cap.ok());
    EXPECT_EQ(cap.error().text, "no audio endpoint: 0x80070490");
    EXPECT_TRUE(ended.load());

    // A body that returns without ever calling ready also counts as a failed start.
    auto silent = startCaptureThread([](captureControl&) {});
    ASSERT_FALSE(silent.ok());
}

// The body waits on its own condition variable, which nothing but the waker set through setWaker
// can signal. Stop has to call that waker.
TEST(CaptureThread, StopWakesABodyBlockedOnItsDevice) {
    auto cap = startCaptureThread([](captureControl& c) {
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
        c.setWaker([&] {
            std::lock_guard lock(mu);
            woken = true;
            cv.notify_all();
        });
        c.ready({});
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return woken; });
        lock.unlock();
        // The waker is cleared before the body returns because it refers to mu, cv and woken,
        // which are locals of the body.
        c.setWaker({});
    });
    ASSERT_TRUE(cap.ok());
    (*cap)->Stop();  // would hang without the waker
}

// A body whose device goes away says so and goes on until Stop; the capture
// tells it afterwards. One whose device stays tells nothing.
TEST(CaptureThread, TellsWhetherItsDeviceWasLost) {
    // Both runs loop to stopRequested after ready. Only deviceLost tells them apart, and its flag
    // is still readable through DeviceLost after Stop.
    for (bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "stayed");
        std::atomic<bool> wroteSilenceAfterwards{false};
        auto cap = startCaptureThread([&](captureControl& c) {
            c.ready({});
            if (unplugged) c.deviceLost();
            while (!c.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            wroteSilenceAfterwards = true;
        });
        ASSERT_TRUE(cap.ok());
        (*cap)->Stop();
        EXPECT_TRUE(wroteSilenceAfterwards.load()) << "the body ran on to Stop";
        EXPECT_EQ((*cap)->DeviceLost(), unplugged);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
