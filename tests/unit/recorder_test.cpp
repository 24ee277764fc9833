/*
 * Tests for the screen recorder, which drives FFmpeg as a child process. Fakes replace the process
 * starter and the audio capture starter, and both write into one shared, mutex-guarded event log,
 * so tests can assert the exact order of writes, closes, waits, stops and destructions across
 * threads. Pure tests check the encoder preset and rate chosen from profile and codec, and the
 * argument list built from region, settings and the screen-grab input. Fixture tests drive Start,
 * Stop, Finish and destruction: refusals, a recording that ends by itself, a new one started while
 * the last is finishing, and sound captured to temporary PCM files that are muxed into the video
 * after FFmpeg ends.
 */
#include "core/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ffmpeg.h"
#include "core/grab_input.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the recorder did to the processes it started, in order.
struct ProcessLog {
    std::mutex mu;
    std::vector<std::string> events;
    // Locked because events arrive from the test thread, from a separate stopper thread and from
    // the stream-callback threads.
    void add(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    // Returns the events so far and empties the log, so each check sees only what happened since
    // the last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(events, {});
    }
};

// Logs every call as "<name> <action>". Its Wait writes the output file, so a video exists only
// after the recorder has waited for the process.
class FakeProcess : public platform::Process {
public:
    FakeProcess(std::shared_ptr<ProcessLog> log, std::string name, bool exited, std::string video)
        : log_(std::move(log)), name_(std::move(name)), exited_(exited), video_(std::move(video)) {}
    ~FakeProcess() override { log_->add(name_ + " destroyed"); }

    bool WriteStdin(std::string_view bytes) override {
        log_->add(name_ + " write " + std::string(bytes));
        // Returns false when built as already exited, modelling a write to a process that has
        // gone.
        return !exited_;
    }
    void CloseStdin() override { log_->add(name_ + " close"); }
    void Kill() override { log_->add(name_ + " kill"); }
    // The gate is open by default, so Wait returns at once unless holdWait closed it.
    int Wait() override {
        std::unique_lock lock(gateMu_);
        gateCv_.wait(lock, [&] { return open_; });
        log_->add(name_ + " wait");
        // FFmpeg has finished the file when it exits.
        if (!video_.empty()) testing::writeFile(video_, "mp4");
        // Exit status 1 for an already-exited process and 0 otherwise; the tests expect Stop to
        // succeed either way.
        return exited_ ? 1 : 0;
    }

    // Until opened, Wait blocks as it does while FFmpeg finishes the file.
    void holdWait() { open_ = false; }
    // Opens the gate under the lock and wakes the waiter, so a Wait blocked in the stopper thread
    // can proceed.
    void releaseWait() {
        std::lock_guard lock(gateMu_);
        open_ = true;
        gateCv_.notify_all();
    }

private:
    std::shared_ptr<ProcessLog> log_;
    std::string name_;
    bool exited_;
    std::string video_;
    std::mutex gateMu_;
    std::condition_variable gateCv_;
    // holdWait clears this in the starter, before the process reaches the recorder, so no Wait can
    // run before it.
    bool open_ = true;
};

// Starts FakeProcesses named "p1", "p2"... and keeps what each start got.
struct FakeStarter {
    // Shared with every FakeProcess, and with the captures in sound tests, so processes and sound
    // sources are logged in one order.
    std::shared_ptr<ProcessLog> log = std::make_shared<ProcessLog>();
    std::vector<platform::Command> commands;
    std::vector<platform::ProcessStreams> streams;
    // Raw pointers into processes owned by the recorder, valid only until it destroys them.
    std::vector<FakeProcess*> started;
    std::string failWith;  // non-empty: starting fails with this error
    bool exitedAlready = false;
    bool holdWaits = false;
    bool writesVideo = true;  // the process leaves its output file behind

    platform::ProcessStarter starter() {
        return [this](const platform::Command& c,
                      platform::ProcessStreams s) -> Result<std::unique_ptr<platform::Process>> {
            commands.push_back(c);
            streams.push_back(s);
            if (!failWith.empty()) return Error{failWith};
            // Names follow the count of start attempts, so the recording is "p1" and the mux after
            // it is "p2". The file written on Wait is the last argument, which recordingArgs makes
            // the output path.
            auto p = std::make_unique<FakeProcess>(log, "p" + std::to_string(commands.size()), exitedAlready,
                                                   writesVideo ? c.args.back() : "");
            if (holdWaits) p->holdWait();
            started.push_back(p.get());
            return std::unique_ptr<platform::Process>(std::move(p));
        };
    }
};

// Known FPS, codec and profile, with a bare program name as the FFmpeg path.
Settings recordingSettings() {
    Settings s;
    s.FPS = 30;
    s.Codec = "libx264";
    s.Profile = "balanced";
    s.FFmpegPath = "ffmpeg";
    return s;
}

ScreenGrabInput gdigrab() { return gdigrabInput; }

TEST(ProfileParams, PresetAndRateFollowProfileAndCodec) {
    struct Case {
        const char* profile;
        const char* codec;
        ProfileParams want;
    };
    // Unknown or misspelled profiles fall back to balanced's "veryfast". Codecs match exactly:
    // only "mpeg4" gets the -q:v scale, so compact with "mpeg4" gives faster, -q:v 8, but with
    // "MPEG4" gives faster, -crf 28.
    const Case cases[] = {
        {"speed", "libx264", {"ultrafast", "-crf", "23"}},
        {"compact", "libx264", {"faster", "-crf", "28"}},
        {"balanced", "libx264", {"veryfast", "-crf", "23"}},
        {"speed", "mpeg4", {"ultrafast", "-q:v", "4"}},
        {"compact", "mpeg4", {"faster", "-q:v", "8"}},
        {"balanced", "mpeg4", {"veryfast", "-q:v", "5"}},
        {"", "libx265", {"veryfast", "-crf", "23"}},
        {"Speed", "libx264", {"veryfast", "-crf", "23"}},  // names match exactly
        {"compact", "MPEG4", {"faster", "-crf", "28"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profileParams(c.profile, c.codec), c.want) << c.profile << " " << c.codec;
    }
}

TEST(RecordingArgs, AreTheGrabInputThenTheEncoderThenTheFile) {
    struct Case {
        const char* name;
        Rect region;
        int64_t fps;
        const char* codec;
        const char* profile;
        std::vector<std::string> want;
    };
    // The first region is given by corners, 741 - 100 = 641 wide and 561 - 200 = 361 high, and
    // both sides come out rounded down to the even 640x360; the third case turns 3x3 into 2x2 the
    // same way.
    const Case cases[] = {
        {"libx264 balanced",
         {{100, 200}, {741, 561}},
         30,
         "libx264",
         "balanced",
         {"-y",         "-f",
          "gdigrab",    "-framerate",
          "30",         "-offset_x",
          "100",        "-offset_y",
          "200",        "-video_size",
          "640x360",    "-draw_mouse",
          "1",          "-thread_queue_size",
          "1024",       "-i",
          "desktop",    "-c:v",
          "libx264",    "-preset",
          "veryfast",   "-crf",
          "23",         "-pix_fmt",
          "yuv420p",    "-r",
          "30",         "-movflags",
          "+faststart", "C:\\Users\\A B\\Documents\\Mivra\\Mivra_1.mp4"}},
        {"mpeg4 speed",
         rectXYWH(-50, -20, 300, 200),
         15,
         "mpeg4",
         "speed",
         {"-y",         "-f",
          "gdigrab",    "-framerate",
          "15",         "-offset_x",
          "-50",        "-offset_y",
          "-20",        "-video_size",
          "300x200",    "-draw_mouse",
          "1",          "-thread_queue_size",
          "1024",       "-i",
          "desktop",    "-c:v",
          "mpeg4",      "-preset",
          "ultrafast",  "-q:v",
          "4",          "-pix_fmt",
          "yuv420p",    "-r",
          "15",         "-movflags",
          "+faststart", "C:\\Users\\A B\\Documents\\Mivra\\Mivra_1.mp4"}},
        {"odd sides drop the last column and row",
         rectXYWH(7, 9, 3, 3),
         30,
         "libx265",
         "compact",
         {"-y",         "-f",
          "gdigrab",    "-framerate",
          "30",         "-offset_x",
          "7",          "-offset_y",
          "9",          "-video_size",
          "2x2",        "-draw_mouse",
          "1",          "-thread_queue_size",
          "1024",       "-i",
          "desktop",    "-c:v",
          "libx265",    "-preset",
          "faster",     "-crf",
          "28",         "-pix_fmt",
          "yuv420p",    "-r",
          "30",         "-movflags",
          "+faststart", "C:\\Users\\A B\\Documents\\Mivra\\Mivra_1.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = recordingSettings();
        s.FPS = c.fps;
        s.Codec = c.codec;
        s.Profile = c.profile;
        auto args = recordingArgs(c.region, "C:\\Users\\A B\\Documents\\Mivra\\Mivra_1.mp4", s, gdigrab());
        ASSERT_TRUE(args.ok()) << args.error().text;
        // The 30 arguments are "-y", the 16 grab-input arguments, 12 encoder arguments from -c:v
        // to +faststart, and the output file.
        EXPECT_EQ(args->size(), 30u);
        EXPECT_THAT(*args, ElementsAreArray(c.want));
    }
}

TEST(RecordingArgs, RegionsNarrowerThanTwoEvenPixelsAreRefused) {
    // Even-rounded sides must be at least 2: a side of 1 rounds to 0, and 0x0 is empty, while 2x2
    // is the smallest region accepted.
    const Rect cases[] = {rectXYWH(0, 0, 1, 500), rectXYWH(0, 0, 500, 1), rectXYWH(10, 10, 0, 0), rectXYWH(0, 0, 1, 1)};
    for (const Rect& r : cases) {
        auto args = recordingArgs(r, "out.mp4", recordingSettings(), gdigrab());
        ASSERT_FALSE(args.ok()) << r.width() << "x" << r.height();
        EXPECT_EQ(args.error().text, "region too small");
    }
    EXPECT_TRUE(recordingArgs(rectXYWH(0, 0, 2, 2), "out.mp4", recordingSettings(), gdigrab()).ok());
}

TEST(RecordingArgs, TheGrabInputGetsTheEvenSidesAndTheRate) {
    std::vector<std::string> seen;
    // The spy records what the grab input is given and returns an unrelated input, so the check
    // below shows its arguments are placed verbatim right after "-y".
    ScreenGrabInput spy = [&](const Rect& r, int w, int h, int64_t fps) {
        seen.push_back(std::to_string(r.min.x) + "," + std::to_string(r.min.y) + " " + std::to_string(w) + "x" +
                       std::to_string(h) + "@" + std::to_string(fps));
        return std::vector<std::string>{"-f", "x11grab", "-i", ":0+0,0"};
    };
    Settings s = recordingSettings();
    s.FPS = 60;
    // A 641x361 region at -3,4 reaches the input as 640x360 with the corner unchanged, negative x
    // included, and the settings' rate of 60.
    auto args = recordingArgs(rectXYWH(-3, 4, 641, 361), "o.mp4", s, spy);
    ASSERT_TRUE(args.ok());
    EXPECT_THAT(seen, ElementsAre("-3,4 640x360@60"));
    EXPECT_THAT(std::vector<std::string>(args->begin(), args->begin() + 6),
                ElementsAre("-y", "-f", "x11grab", "-i", ":0+0,0", "-c:v"));
}

TEST(RecordingArgs, NoScreenInputIsAnError) {
    ScreenGrabInput none = [](const Rect&, int, int, int64_t) { return std::vector<std::string>{}; };
    auto args = recordingArgs(rectXYWH(0, 0, 100, 100), "o.mp4", recordingSettings(), none);
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error().text, "no screen input");
}

class RecorderTest : public ::testing::Test {
protected:
    FakeStarter fake;
    // Discovers nothing: a configured path that is no file runs as it is.
    std::shared_ptr<const FFmpegProvider> ffmpeg = std::make_shared<const FFmpegProvider>();
    // Built with the fake starter, the gdigrab input, no sound and a provider that finds nothing;
    // the sound fixture replaces it.
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(fake.starter(), gdigrab(), RecorderSound{}, ffmpeg);
    const Rect region = rectXYWH(100, 200, 640, 360);
    testing::TempDir dir;
    // Output paths inside the temporary directory, so the videos the fakes write go away with it.
    std::string out(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(RecorderTest, StartRunsFfmpegWithStdinAndStderrConnected) {
    // No file is written, because the output path here lies outside the temporary directory and
    // the fixture's recorder is stopped, and so waited for, at teardown.
    fake.writesVideo = false;
    Settings s = recordingSettings();
    s.FFmpegPath = "/opt/ffmpeg/bin/ffmpeg";
    ASSERT_TRUE(recorder->Start(region, "/home/u/Documents/Mivra/Mivra_1.mp4", s).ok());
    EXPECT_TRUE(recorder->IsRunning());
    ASSERT_EQ(fake.commands.size(), 1u);
    auto args = recordingArgs(region, "/home/u/Documents/Mivra/Mivra_1.mp4", s, gdigrab());
    ASSERT_TRUE(args.ok());
    // The started command must equal what the provider builds from the configured path and the
    // same arguments.
    EXPECT_EQ(fake.commands[0], ffmpeg->Cmd(s.FFmpegPath, *args));
    // Stdin is piped for the "q" that Stop writes, stderr has a sink, and stdout has none.
    EXPECT_TRUE(fake.streams[0].stdinPipe);
    EXPECT_TRUE(static_cast<bool>(fake.streams[0].onStderr));
    EXPECT_FALSE(static_cast<bool>(fake.streams[0].onStdout));
    // The sink takes whatever FFmpeg prints, from its reader thread.
    std::thread([&] { fake.streams[0].onStderr("Input #0, gdigrab\n"); }).join();
}

TEST_F(RecorderTest, StopWritesQThenClosesThenWaits) {
    ASSERT_TRUE(recorder->Start(region, out("out.mp4"), recordingSettings()).ok());
    EXPECT_TRUE(recorder->Stop().ok());
    EXPECT_FALSE(recorder->IsRunning());
    // The order is checked: "q" first, then stdin closed, then the exit waited for, and only then
    // the process destroyed.
    EXPECT_THAT(fake.log->take(), ElementsAre("p1 write q", "p1 close", "p1 wait", "p1 destroyed"));
}

TEST_F(RecorderTest, StopOfAProcessThatAlreadyEndedStillSucceeds) {
    fake.exitedAlready = true;  // the write fails and the exit status is 1
    ASSERT_TRUE(recorder->Start(region, out("out.mp4"), recordingSettings()).ok());
    // Stop still succeeds although the write failed and the exit status is 1, since Wait left a
    // video behind.
    EXPECT_TRUE(recorder->Stop().ok());
    EXPECT_THAT(fake.log->take(), ElementsAre("p1 write q", "p1 close", "p1 wait", "p1 destroyed"));
}

TEST_F(RecorderTest, StopWhenIdleDoesNothing) {
    EXPECT_TRUE(recorder->Stop().ok());
    ASSERT_TRUE(recorder->Start(region, out("out.mp4"), recordingSettings()).ok());
    EXPECT_TRUE(recorder->Stop().ok());
    fake.log->take();
    EXPECT_TRUE(recorder->Stop().ok());  // a second Stop finds it idle
    EXPECT_TRUE(fake.log->take().empty());
    // The extra Stop started nothing new.
    EXPECT_EQ(fake.commands.size(), 1u);
}

TEST_F(RecorderTest, StartWhileRecordingLeavesTheRecordingAlone) {
    ASSERT_TRUE(recorder->Start(region, out("first.mp4"), recordingSettings()).ok());
    Status second = recorder->Start(rectXYWH(0, 0, 100, 100), out("second.mp4"), recordingSettings());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text, "already recording");
    // The refused Start neither starts a process nor touches p1, whose first logged events come
    // only from the Stop below.
    EXPECT_EQ(fake.commands.size(), 1u);
    EXPECT_TRUE(fake.log->take().empty());
    EXPECT_TRUE(recorder->IsRunning());
    EXPECT_TRUE(recorder->Stop().ok());
    EXPECT_THAT(fake.log->take(), ElementsAre("p1 write q", "p1 close", "p1 wait", "p1 destroyed"));
}

TEST_F(RecorderTest, FailedStartsLeaveTheRecorderIdle) {
    fake.failWith = "program not found";
    Status st = recorder->Start(region, out("out.mp4"), recordingSettings());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "program not found");
    EXPECT_FALSE(recorder->IsRunning());

    // A region of 1x100 is refused before the starter is called, so the command count stays at the
    // one failed attempt.
    st = recorder->Start(rectXYWH(0, 0, 1, 100), out("out.mp4"), recordingSettings());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "region too small");
    EXPECT_EQ(fake.commands.size(), 1u);  // a refused region starts nothing
    EXPECT_TRUE(recorder->Stop().ok());

    fake.failWith.clear();
    ASSERT_TRUE(recorder->Start(region, out("out.mp4"), recordingSettings()).ok());
    EXPECT_TRUE(recorder->IsRunning());
}

TEST_F(RecorderTest, ANewRecordingMayStartWhileTheLastOneIsFinishing) {
    fake.holdWaits = true;
    ASSERT_TRUE(recorder->Start(region, out("first.mp4"), recordingSettings()).ok());
    FakeProcess* first = fake.started[0];
    // Stop runs in its own thread and blocks in p1's held Wait.
    std::thread stopper([&] { EXPECT_TRUE(recorder->Stop().ok()); });
    // Stop gives the state up before it waits for FFmpeg.
    while (recorder->IsRunning()) std::this_thread::yield();
    // The second process must not hold its Wait, or destroying the recorder at the end of the test
    // would block on it.
    fake.holdWaits = false;
    EXPECT_TRUE(recorder->Start(region, out("second.mp4"), recordingSettings()).ok());
    EXPECT_TRUE(recorder->IsRunning());
    // Releasing lets the stopper finish; the second recording is still running afterward, so
    // finishing p1 did not clear the new state.
    first->releaseWait();
    stopper.join();
    EXPECT_TRUE(recorder->IsRunning());
    auto events = fake.log->take();
    // p1's wait and destruction happen after the release and nothing else is logged then, so they
    // end the log.
    EXPECT_THAT(std::vector<std::string>(events.end() - 2, events.end()), ElementsAre("p1 wait", "p1 destroyed"));
}

// The secure desktop of an elevation prompt or the lock screen ends a
// desktop grab: FFmpeg exits and its standard error ends, unasked. That is
// told once, with the recording's file; the end that answers Stop's "q", or
// that of an earlier recording, is not.
TEST_F(RecorderTest, FFmpegEndingByItselfIsToldWithTheFile) {
    std::vector<std::string> ended;
    // The callback receives the path of the recording whose FFmpeg ended.
    recorder->OnEndedByItself([&](const std::string& path) { ended.push_back(path); });
    ASSERT_TRUE(recorder->Start(region, out("first.mp4"), recordingSettings()).ok());
    ASSERT_TRUE(static_cast<bool>(fake.streams[0].onStderrEnd));
    std::thread([&] { fake.streams[0].onStderrEnd(); }).join();  // from the reader thread
    EXPECT_THAT(ended, ElementsAre(out("first.mp4")));
    EXPECT_TRUE(recorder->IsRunning()) << "finished by Stop, as any recording";
    EXPECT_TRUE(recorder->Stop().ok());

    ended.clear();
    // The second recording's streams are streams[1]; streams[0] still belongs to p1.
    ASSERT_TRUE(recorder->Start(region, out("second.mp4"), recordingSettings()).ok());
    fake.streams[0].onStderrEnd();  // the first recording's, late
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(recorder->Stop().ok());
    fake.streams[1].onStderrEnd();  // the answer to "q"
    EXPECT_TRUE(ended.empty());
}

TEST_F(RecorderTest, DestroyingARunningRecorderStopsTheRecording) {
    ASSERT_TRUE(recorder->Start(region, out("out.mp4"), recordingSettings()).ok());
    recorder.reset();
    // Destroying a running recorder logs the same sequence as Stop.
    EXPECT_THAT(fake.log->take(), ElementsAre("p1 write q", "p1 close", "p1 wait", "p1 destroyed"));
}

TEST_F(RecorderTest, AMissingOrEmptyVideoIsAFailure) {
    // With no file written, Stop fails even though FFmpeg exited with 0.
    fake.writesVideo = false;
    ASSERT_TRUE(recorder->Start(region, out("none.mp4"), recordingSettings()).ok());
    Status st = recorder->Stop();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "no video written");

    // An existing but empty file counts as no video as well.
    testing::writeFile(out("empty.mp4"), "");
    ASSERT_TRUE(recorder->Start(region, out("empty.mp4"), recordingSettings()).ok());
    EXPECT_FALSE(recorder->Stop().ok());
}

// Sound sources that log what is done to them and write a little PCM.
struct FakeCaptures {
    // Set to the fake starter's log by the fixture, so capture and process events interleave in
    // one order.
    std::shared_ptr<ProcessLog> log;
    std::vector<std::string> paths;
    std::vector<std::string> failKinds;  // a loopback/"sys" or "mic" start fails
    std::vector<std::string> lostKinds;  // these lose their device while recording
    bool writePcm = true;

    struct Capture : AudioCapture {
        std::shared_ptr<ProcessLog> log;
        std::string name;
        bool lost = false;
        void Stop() override { log->add(name + " stop"); }
        bool DeviceLost() const override { return lost; }
    };

    AudioCaptureStarter starter() {
        return [this](const std::string& device, bool loopback,
                      const std::string& path) -> Result<std::unique_ptr<AudioCapture>> {
            // Loopback means system sound ("sys"), otherwise "mic". The file is written before a
            // failure is returned, so tests can see whether the recorder deletes it.
            const std::string kind = loopback ? "sys" : "mic";
            paths.push_back(path);
            log->add(kind + " start " + device);
            testing::writeFile(path, writePcm ? "pcm" : "");
            if (std::find(failKinds.begin(), failKinds.end(), kind) != failKinds.end()) {
                return Error{"no audio endpoint: 0x80070490"};
            }
            auto c = std::make_unique<Capture>();
            c->log = log;
            c->name = kind;
            c->lost = std::find(lostKinds.begin(), lostKinds.end(), kind) != lostKinds.end();
            // A fixed format of 16-bit little-endian stereo at 48000 Hz, stamped with the
            // wall-clock time capture began.
            c->Format = "s16le";
            c->Rate = 48000;
            c->Channels = 2;
            c->StartWall = std::chrono::system_clock::now();
            return std::unique_ptr<AudioCapture>(std::move(c));
        };
    }
};

class RecorderSoundTest : public RecorderTest {
protected:
    // Rebuilds the recorder with sound: captures share the process log and write under dir/tmp,
    // and replaceFile logs "replace" before renaming, so tests can see when the muxed file takes
    // the video's place.
    RecorderSoundTest() {
        captures.log = fake.log;
        RecorderSound sound;
        sound.startCapture = captures.starter();
        sound.tempDir = dir.path() / "tmp";
        std::filesystem::create_directories(sound.tempDir);
        sound.replaceFile = [this](const std::string& from, const std::string& to) {
            fake.log->add("replace");
            return replaceByRename(from, to);
        };
        recorder = std::make_unique<Recorder>(fake.starter(), gdigrab(), std::move(sound), ffmpeg);
    }
    Settings withSound(bool audio, bool mic) {
        Settings s = recordingSettings();
        s.Audio = audio;
        s.AudioDevice = "sink-1";
        s.Mic = mic;
        // An empty microphone device, which is why the log shows "mic start " with a trailing
        // space.
        s.MicDevice = "";
        return s;
    }
    FakeCaptures captures;
};

TEST_F(RecorderSoundTest, SoundStartsFirstAndIsMixedInAfterFfmpegEnds) {
    ASSERT_TRUE(recorder->Start(region, out("rec.mp4"), withSound(true, true)).ok());
    ASSERT_EQ(captures.paths.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::filesystem::path p(captures.paths[i]);
        EXPECT_EQ(p.parent_path(), dir.path() / "tmp");
        // Expected temporary names are "mivra-sys-" or "mivra-mic-", then only digits, then
        // ".pcm"; index 0 is system sound because it starts first.
        const std::string name = p.filename().string(), prefix = std::string("mivra-") + (i ? "mic" : "sys") + "-";
        ASSERT_GT(name.size(), prefix.size() + 4) << name;
        EXPECT_EQ(name.substr(0, prefix.size()), prefix);
        EXPECT_EQ(name.substr(name.size() - 4), ".pcm");
        const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
    }
    ASSERT_TRUE(recorder->Stop().ok());
    // Sound starts before FFmpeg and stops only after p1 has exited. Then p2, the mux, is waited
    // for without a "q", its output replaces the video, and p2 is destroyed last.
    EXPECT_THAT(fake.log->take(),
                ElementsAre("sys start sink-1", "mic start ", "p1 write q", "p1 close", "p1 wait", "p1 destroyed",
                            "sys stop", "mic stop", "p2 wait", "replace", "p2 destroyed"));
    ASSERT_EQ(fake.commands.size(), 2u);
    const auto& mux = fake.commands[1].args;
    // The mux writes beside the video with ".mux.mp4" appended, and replace then moves it over the
    // video.
    EXPECT_EQ(mux.back(), out("rec.mp4") + ".mux.mp4");
    EXPECT_NE(std::find(mux.begin(), mux.end(), captures.paths[0]), mux.end());
    EXPECT_NE(std::find(mux.begin(), mux.end(), captures.paths[1]), mux.end());
    // Both PCM files are deleted once muxed, leaving the temporary directory empty.
    for (const auto& p : captures.paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

TEST_F(RecorderSoundTest, ASourceThatFailsToStartIsLeftOutAndItsFileDeleted) {
    captures.failKinds = {"sys"};
    ASSERT_TRUE(recorder->Start(region, out("rec.mp4"), withSound(true, true)).ok());
    // The failed source's file is deleted at Start, while the working one stays until it is muxed.
    EXPECT_FALSE(std::filesystem::exists(captures.paths[0]));
    EXPECT_TRUE(std::filesystem::exists(captures.paths[1]));
    ASSERT_TRUE(recorder->Stop().ok());
    const auto& mux = fake.commands.at(1).args;
    EXPECT_EQ(std::find(mux.begin(), mux.end(), captures.paths[0]), mux.end());
    EXPECT_NE(std::find(mux.begin(), mux.end(), captures.paths[1]), mux.end());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

TEST_F(RecorderSoundTest, AFailedFfmpegStartStopsTheSourcesLastFirst) {
    fake.failWith = "program not found";
    EXPECT_FALSE(recorder->Start(region, out("rec.mp4"), withSound(true, true)).ok());
    // The sources are stopped in reverse order of starting, and no mux is attempted.
    EXPECT_THAT(fake.log->take(), ElementsAre("sys start sink-1", "mic start ", "mic stop", "sys stop"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    EXPECT_FALSE(recorder->IsRunning());
}

TEST_F(RecorderSoundTest, WithoutAVideoNothingIsMuxedAndThePcmGoes) {
    fake.writesVideo = false;
    ASSERT_TRUE(recorder->Start(region, out("rec.mp4"), withSound(true, false)).ok());
    EXPECT_FALSE(recorder->Stop().ok());
    // Only the recording was started: with no video nothing is muxed, yet the PCM is still
    // deleted.
    EXPECT_EQ(fake.commands.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

// A headset unplugged mid-recording: its source wrote silence from then on.
// The recording is finished and muxed as ever, and Finish says a device was
// lost, whichever source it was; a recording whose devices stayed says not.
TEST_F(RecorderSoundTest, FinishTellsOfASourceThatLostItsDevice) {
    struct Case {
        const char* name;
        bool audio, mic;
        std::vector<std::string> lost;
        bool told;
    };
    const Case cases[] = {
        {"devices stayed", true, true, {}, false},       {"system sound lost", true, true, {"sys"}, true},
        {"microphone lost", true, true, {"mic"}, true},  {"the only source lost", false, true, {"mic"}, true},
        {"both lost", true, true, {"sys", "mic"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captures.lostKinds = c.lost;
        // The fixture's recorder is reused, so commands and log are cleared for each case to count
        // its own two commands.
        fake.commands.clear();
        fake.log->take();
        ASSERT_TRUE(recorder->Start(region, out("rec.mp4"), withSound(c.audio, c.mic)).ok());
        Recorder::Ending end = recorder->Finish();
        EXPECT_TRUE(end.status.ok()) << end.status.error().text;
        // A single lost source, whichever it is, is enough to report the loss.
        EXPECT_EQ(end.soundDeviceLost, c.told);
        ASSERT_EQ(fake.commands.size(), 2u) << "the sound is muxed in all the same";
        auto events = fake.log->take();
        EXPECT_NE(std::find(events.begin(), events.end(), "replace"), events.end());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    }
    // An idle Finish has no sources and reports no loss.
    EXPECT_FALSE(recorder->Finish().soundDeviceLost) << "nothing to tell when idle";
}

TEST_F(RecorderSoundTest, SourcesThatDeliveredNothingLeaveTheRecordingSilent) {
    captures.writePcm = false;
    ASSERT_TRUE(recorder->Start(region, out("rec.mp4"), withSound(true, true)).ok());
    EXPECT_TRUE(recorder->Stop().ok());
    // With only empty PCM files no mux is started, and the video keeps what FFmpeg wrote.
    EXPECT_EQ(fake.commands.size(), 1u);
    EXPECT_EQ(testing::readFile(out("rec.mp4")), "mp4");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
