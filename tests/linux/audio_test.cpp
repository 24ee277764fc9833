// Sound capture and device lists against a PulseAudio server of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/linux_backend.h"
#include "platform/process.h"
#include "private_pulse.h"
#include "support/temp_dir.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using Clock = std::chrono::system_clock;
using mivra::testing::PrivatePulse;
using mivra::testing::TempDir;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kRate = 48000;

// A 1 kHz sine, 16-bit stereo at 48 kHz, at half scale.
std::string writeTone(const std::filesystem::path& file, double seconds) {
    std::ofstream out(file, std::ios::binary);
    const int frames = static_cast<int>(seconds * kRate);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
        out.write(reinterpret_cast<const char*>(&v), 2);
        out.write(reinterpret_cast<const char*>(&v), 2);
    }
    return file.string();
}

// Level of the left channel of 16-bit stereo PCM in windows of 10 ms.
struct pcmLevels {
    std::vector<double> rms;  // per window
    std::vector<int> crossings;
    static constexpr int kWindow = kRate / 100;
};

pcmLevels levels(const std::string& bytes) {
    pcmLevels l;
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
    const size_t frames = bytes.size() / 4;
    for (size_t w = 0; w + pcmLevels::kWindow <= frames; w += pcmLevels::kWindow) {
        double sum = 0;
        int cross = 0;
        for (size_t i = w; i < w + pcmLevels::kWindow; ++i) {
            sum += double(s[2 * i]) * s[2 * i];
            if (i > w && (s[2 * i] >= 0) != (s[2 * (i - 1)] >= 0)) ++cross;
        }
        l.rms.push_back(std::sqrt(sum / pcmLevels::kWindow));
        l.crossings.push_back(cross);
    }
    return l;
}

// Runs of windows that are loud: (first, past the last).
std::vector<std::pair<size_t, size_t>> loudRuns(const pcmLevels& l) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < l.rms.size(); ++i) {
        if (l.rms[i] < 2000) continue;
        if (!runs.empty() && runs.back().second == i) {
            runs.back().second = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FindOnSearchPath("pulseaudio").empty() || FindOnSearchPath("pacat").empty()) {
            GTEST_SKIP() << "pulseaudio and pacat are needed";
        }
        pulse = std::make_unique<PrivatePulse>();
    }
    std::unique_ptr<PrivatePulse> pulse;
    std::unique_ptr<AudioSystem> audio = newPulseAudioSystem();
    TempDir dir;
    std::string pcm = (dir.path() / "mivra-sys-1.pcm").string();
};

TEST_F(PulseAudioTest, DeviceListsNameTheSinkAndNoMonitorAmongTheInputs) {
    ASSERT_EQ(pulse->pactl({"load-module", "module-remap-source", "master=mivra_test_sink.monitor",
                            "source_name=mivra_test_mic", "source_properties=device.description=TestMic"}),
              0);
    auto outputs = audio->AudioOutputDevices();
    EXPECT_THAT(outputs, Contains(AllOf(Field(&AudioDevice::ID, "mivra_test_sink"),
                                        Field(&AudioDevice::Name, "Mivra Test Sink"))));
    auto inputs = audio->AudioInputDevices();
    EXPECT_THAT(inputs,
                Contains(AllOf(Field(&AudioDevice::ID, "mivra_test_mic"), Field(&AudioDevice::Name, "TestMic"))));
    for (const AudioDevice& d : inputs) EXPECT_THAT(d.ID, ::testing::Not(HasSubstr(".monitor")));
}

TEST_F(PulseAudioTest, LoopbackFollowsTheClockThroughToneSilenceTone) {
    const std::string tone = writeTone(dir.path() / "tone.raw", 1.0);
    auto cap = audio->StartAudioCapture("mivra_test_sink", true, pcm);
    ASSERT_TRUE(cap.ok()) << cap.error().text;
    AudioCapture& c = **cap;
    EXPECT_EQ(c.Format, "s16le");
    EXPECT_EQ(c.Rate, kRate);
    EXPECT_EQ(c.Channels, 2);

    const auto firstOn = Clock::now();
    ASSERT_EQ(pulse->play(tone), 0);
    const auto firstOff = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the gap under test, not a wait for something
    const auto secondOn = Clock::now();
    ASSERT_EQ(pulse->play(tone), 0);
    const auto secondOff = Clock::now();
    const auto stopAsked = Clock::now();
    c.Stop();
    const auto stopped = Clock::now();
    EXPECT_FALSE(c.DeviceLost());

    // The file reaches the moment the capture ended, which lies between the
    // request and Stop's return (taking the stream down can take a while on
    // a loaded machine).
    const std::string bytes = mivra::testing::readFile(pcm);
    const double fileSeconds = double(bytes.size()) / 4 / kRate;
    EXPECT_GE(fileSeconds, secondsBetween(c.StartWall, stopAsked) - 0.05);
    EXPECT_LE(fileSeconds, secondsBetween(c.StartWall, stopped) + 0.05);

    const pcmLevels l = levels(bytes);
    const auto runs = loudRuns(l);
    std::string seen;
    for (const auto& [from, to] : runs) seen += " " + std::to_string(from) + "-" + std::to_string(to);
    ASSERT_EQ(runs.size(), 2u) << "file " << fileSeconds << " s, loud 10 ms windows:" << seen;
    for (const auto& [from, to] : runs) {
        EXPECT_NEAR((to - from) * 0.01, 1.0, 0.05);
        // 1 kHz: about 20 sign changes in 10 ms.
        EXPECT_NEAR(l.crossings[(from + to) / 2], 20, 2);
    }
    // Each tone sits where the wall clock says it was played; pacat needs a
    // moment to connect before its first sample, and a little to drain.
    const double firstAt = runs[0].first * 0.01, secondAt = runs[1].first * 0.01;
    EXPECT_GE(firstAt, secondsBetween(c.StartWall, firstOn) - 0.05);
    EXPECT_LE(firstAt + 1.0, secondsBetween(c.StartWall, firstOff) + 0.05);
    EXPECT_GE(secondAt, secondsBetween(c.StartWall, secondOn) - 0.05);
    EXPECT_LE(secondAt + 1.0, secondsBetween(c.StartWall, secondOff) + 0.05);
    // The silence between them lasts at least as long as nothing played.
    EXPECT_GE(secondAt - runs[0].second * 0.01, 2.95);
}

TEST_F(PulseAudioTest, ARemovedSinkEndsTheSoundButTheFileKeepsUpWithTheClock) {
    const std::string tone = writeTone(dir.path() / "tone.raw", 0.5);
    auto cap = audio->StartAudioCapture("", true, pcm);
    ASSERT_TRUE(cap.ok()) << cap.error().text;
    ASSERT_EQ(pulse->play(tone), 0);
    ASSERT_EQ(pulse->pactl({"unload-module", "module-null-sink"}), 0);
    // The capture notices the sink went and goes on writing silence; the
    // recording's end tells the user.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(*cap)->DeviceLost() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE((*cap)->DeviceLost());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The file ends where the clock stood at the stop: between asking and
    // its return, however long the stop itself takes on a busy machine.
    const auto stopAsked = Clock::now();
    (*cap)->Stop();
    const auto stopped = Clock::now();
    const double fileSeconds = double(std::filesystem::file_size(pcm)) / 4 / kRate;
    EXPECT_GE(fileSeconds, secondsBetween((*cap)->StartWall, stopAsked) - 0.05);
    EXPECT_LE(fileSeconds, secondsBetween((*cap)->StartWall, stopped) + 0.05);
    EXPECT_TRUE((*cap)->DeviceLost());
}

TEST_F(PulseAudioTest, TheMicrophoneIsNeverAMonitorAndAVanishedIdFallsBack) {
    auto none = audio->StartAudioCapture("", false, pcm);
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(none.error().text, StartsWith("no audio endpoint"));
    std::filesystem::remove(pcm);

    ASSERT_EQ(pulse->pactl({"load-module", "module-remap-source", "master=mivra_test_sink.monitor",
                            "source_name=mivra_test_mic", "format=float32le", "rate=44100", "channels=1"}),
              0);
    auto mic = audio->StartAudioCapture("no-such-source", false, pcm);
    ASSERT_TRUE(mic.ok()) << mic.error().text;
    EXPECT_EQ((*mic)->Format, "f32le");
    EXPECT_EQ((*mic)->Rate, 44100);
    EXPECT_EQ((*mic)->Channels, 1);
    (*mic)->Stop();

    auto sys = audio->StartAudioCapture("no-such-sink", true, (dir.path() / "sys.pcm").string());
    ASSERT_TRUE(sys.ok()) << sys.error().text;
    (*sys)->Stop();
}

TEST(PulseAudioWithoutServer, FailsAtOnceAndListsNothing) {
    TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nobody-here").string()).c_str(), 1);
    auto audio = newPulseAudioSystem();
    auto cap = audio->StartAudioCapture("", true, (dir.path() / "x.pcm").string());
    ASSERT_FALSE(cap.ok());
    EXPECT_THAT(cap.error().text, StartsWith("no audio server"));
    EXPECT_TRUE(audio->AudioOutputDevices().empty());
    EXPECT_TRUE(audio->AudioInputDevices().empty());
    unsetenv("PULSE_SERVER");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
