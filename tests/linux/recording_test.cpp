// A real recording of a private X display through the Recorder and FFmpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/ffmpeg_log.h"
#include "core/recorder.h"
#include "platform/linux/linux_backend.h"
#include "platform/process.h"
#include "private_display.h"
#include "support/temp_dir.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

using mivra::testing::PrivateDisplay;
using ::testing::ElementsAre;

// Runs `program` to its end and returns what it wrote to stdout, or an empty string if it could
// not be started; the mutex guards `out` against the stdout callback.
std::string runForOutput(const std::string& program, std::vector<std::string> args) {
    std::mutex mu;
    std::string out;
    auto p = StartProcess({program, std::move(args)}, {.onStdout = [&](std::string_view b) {
                              std::lock_guard lock(mu);
                              out.append(b);
                          }});
    if (!p.ok()) return "";
    (*p)->Wait();
    return out;
}

// Each test gets its own 1280x800 X display at depth 24, the screens seen on it, and a temporary
// directory. Tests are skipped when ffmpeg or ffprobe is not on the search path.
class LinuxRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (FindOnSearchPath("ffmpeg").empty() || FindOnSearchPath("ffprobe").empty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        }
    }

    PrivateDisplay display{"1280x800x24"};
    std::unique_ptr<Screens> screens = newX11Screens(display.name());
    mivra::testing::TempDir dir;
};

TEST_F(LinuxRecording, ScreenInputNamesTheDisplayAndRootCoordinates) {
    display.setMonitor("LEFT", 0, 0, 400, 800, false);
    display.setMonitor("MAIN", 400, 100, 880, 700, true);
    // The rectangle is relative to the primary monitor MAIN, whose origin is 400,100 in root
    // coordinates. So -300,20 lands at root 100,120 on the grabbed display, even though that point
    // lies on LEFT.
    EXPECT_THAT(screens->FFmpegScreenInput(rectXYWH(-300, 20, 64, 36), 64, 36, 30),
                ElementsAre("-f", "x11grab", "-framerate", "30", "-video_size", "64x36", "-draw_mouse", "1",
                            "-thread_queue_size", "1024", "-i", display.name() + "+100,120"));
}

// FFmpeg's starter, watching its progress lines ("frame=   31 fps=...") for
// the number of frames encoded so far.
ProcessStarter countingFrames(std::shared_ptr<std::atomic<int>> frames) {
    // The wrapped onStderr still passes every chunk on to the handler the caller gave.
    return [frames](const Command& command, ProcessStreams streams) {
        streams.onStderr = [frames, inner = std::move(streams.onStderr)](std::string_view bytes) {
            // The last "frame=" in a chunk is the latest progress line. atoi skips the padding, so
            // "frame=   31 fps=" gives 31. Keeping only larger values means the count never goes
            // down.
            const size_t at = bytes.rfind("frame=");
            if (at != std::string_view::npos) {
                const int n = std::atoi(std::string(bytes.substr(at + 6, 16)).c_str());
                if (n > *frames) *frames = n;
            }
            if (inner) inner(bytes);
        };
        return StartProcess(command, std::move(streams));
    };
}

TEST_F(LinuxRecording, OneSecondOfTheScreenBecomesAnH264Mp4) {
    display.paintWindow(0, 0, 1280, 800, 0x2060A0);
    auto frames = std::make_shared<std::atomic<int>>(0);
    // Recording goes through the frame-counting starter, with an x11grab input for this test's
    // display.
    Recorder recorder(countingFrames(frames), [&](const Rect& r, int w, int h, int64_t fps) {
        return screens->FFmpegScreenInput(r, w, h, fps);
    });
    Settings s;
    s.FPS = 30;
    s.Codec = "libx264";
    s.Profile = "speed";
    s.FFmpegPath = "ffmpeg";
    const std::string out = (dir.path() / "Mivra_test.mp4").string();

    const auto started = std::chrono::steady_clock::now();
    // The 641x361 rectangle is odd in both directions, and ffprobe below expects 640x360 in the
    // file.
    ASSERT_TRUE(recorder.Start(rectXYWH(100, 200, 641, 361), out, s).ok());
    // A second of picture at 30 frames a second, however long a busy machine
    // takes to encode it.
    for (int i = 0; i < 12000 && *frames < 31; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(*frames, 31);
    ASSERT_TRUE(recorder.Stop().ok());
    // The time runs from before Start to after Stop, so it bounds the video's length from above.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(recorder.IsRunning());

    const std::string probe = runForOutput(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height:format=duration", "-of", "default=noprint_wrappers=1", out});
    EXPECT_THAT(probe, ::testing::HasSubstr("codec_name=h264\n"));
    EXPECT_THAT(probe, ::testing::HasSubstr("width=640\n"));
    EXPECT_THAT(probe, ::testing::HasSubstr("height=360\n"));
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    // The offset of 9 skips "duration=" to reach the number.
    const double duration = std::atof(probe.c_str() + at + 9);
    // Frames carry the wall clock: the video lasts from its first frame to
    // the stop, whatever the machine's load.
    EXPECT_GT(duration, 0.7);
    // Allows 0.1 s of slack over the measured wall time.
    EXPECT_LE(duration, wall + 0.1);
}

// The moment of the first frame comes from what x11grab prints when its
// input opens.
TEST_F(LinuxRecording, FfmpegReportsItsFirstFrameTimeOnStderr) {
    const std::string out = (dir.path() / "log.mp4").string();
    auto log = std::make_shared<ffmpegLog>();
    std::vector<std::string> args{"-y"};
    for (const std::string& a : screens->FFmpegScreenInput(rectXYWH(0, 0, 64, 64), 64, 64, 30)) args.push_back(a);
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}) args.push_back(a);
    args.push_back(out);
    const auto before = std::chrono::system_clock::now();
    auto p =
        StartProcess({"ffmpeg", args}, {.stdinPipe = true, .onStderr = [log](std::string_view b) { log->Write(b); }});
    ASSERT_TRUE(p.ok()) << p.error().text;
    // Waits up to 6000 × 10 ms, that is 60 s, for the log to report the start. Then "q" on stdin
    // asks ffmpeg to finish and exit normally.
    for (int i = 0; i < 6000 && !log->videoStart(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (*p)->WriteStdin("q");
    (*p)->CloseStdin();
    EXPECT_EQ((*p)->Wait(), 0);
    auto start = log->videoStart();
    ASSERT_TRUE(start.has_value());
    // The reported start may lie up to a second before `before` was taken, and no later than now.
    EXPECT_GE(*start, before - std::chrono::seconds(1));
    EXPECT_LE(*start, std::chrono::system_clock::now());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
