/*
 * Tests how video edits become FFmpeg command lines and how EditVideo runs them. editArgs,
 * copyArgs and stripAudioCodec are checked as plain argument lists, and PlanStreamCopy is checked
 * against indexes parsed from fake MP4 boxes. The fixtures replace process start with a lambda
 * that records each command, writes the file its last argument names and returns a scripted exit.
 * That lets the tests follow the temporary output, the retry without the audio codec,
 * cancellation, and the fall-back from a failed or mismatched stream copy to a full encode.
 */
#include "core/video_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8_path.h"
#include "support/mp4_builder.h"
#include "support/stand_in_processes.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Sets only codec and profile on default Settings, so an expected argument tail depends on these
// two values alone.
Settings withCodec(const std::string& codec, const std::string& profile) {
    Settings s;
    s.Codec = codec;
    s.Profile = profile;
    return s;
}

// Everything from "-c:v" on is the same for every edit with libx264 "balanced".
std::vector<std::string> withTail(std::vector<std::string> head) {
    // ElementsAreArray compares position by position, so this order must match editArgs exactly.
    for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-b:a", "160k", "-movflags", "+faststart", "out.tmp.mp4"}) {
        head.push_back(a);
    }
    return head;
}

TEST(EditArgs, TrimAndCropOptionsFollowTheInput) {
    const Settings s = withCodec("libx264", "balanced");
    struct Case {
        const char* what;
        VideoEdit e;
        std::vector<std::string> want;
    };
    // VideoEdit's six fields are start, end, x, y, width, height. In the first row the span 2.5 to
    // 7.5 gives -ss 2.500 and -t 5.000 (end minus start), and x=10, y=20, w=640, h=360 give
    // crop=640:360:10:20. Odd sizes drop to even (641 to 640), a negative corner becomes 0, a
    // width of 1 drops the crop, and starts or lengths under a millisecond are omitted.
    const std::vector<Case> cases = {
        {"trim and crop",
         {2.5, 7.5, 10, 20, 640, 360},
         withTail({"-y", "-hide_banner", "-i", "in.mp4", "-ss", "2.500", "-t", "5.000", "-vf", "crop=640:360:10:20"})},
        {"end only", {0, 4, 0, 0, 0, 0}, withTail({"-y", "-hide_banner", "-i", "in.mp4", "-t", "4.000"})},
        {"start only", {3, 0, 0, 0, 0, 0}, withTail({"-y", "-hide_banner", "-i", "in.mp4", "-ss", "3.000"})},
        {"a tiny start counts as none",
         {0.0005, 6, 0, 0, 0, 0},
         withTail({"-y", "-hide_banner", "-i", "in.mp4", "-t", "6.000"})},
        {"an end just past the start counts as none",
         {3, 3.0005, 0, 0, 0, 0},
         withTail({"-y", "-hide_banner", "-i", "in.mp4", "-ss", "3.000"})},
        {"odd sizes round down, negative corners become 0",
         {0, 0, -4, 5, 641, 361},
         withTail({"-y", "-hide_banner", "-i", "in.mp4", "-vf", "crop=640:360:0:5"})},
        {"a crop width of 1 is no crop", {0, 0, 10, 10, 1, 300}, withTail({"-y", "-hide_banner", "-i", "in.mp4"})},
        {"sizes of 3 keep at least 2",
         {0, 0, 0, 0, 3, 3},
         withTail({"-y", "-hide_banner", "-i", "in.mp4", "-vf", "crop=2:2:0:0"})},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(editArgs("in.mp4", "out.tmp.mp4", c.e, s), ElementsAreArray(c.want)) << c.what;
    }
}

TEST(EditArgs, Mpeg4UsesTheQualityScaleAndStillPassesAPreset) {
    // An empty VideoEdit adds no -ss, -t or -vf. With mpeg4 the compact profile gives preset
    // faster and -q:v 8 where libx264 gets -crf.
    auto args = editArgs("in.mp4", "o.mp4", {}, withCodec("mpeg4", "compact"));
    EXPECT_THAT(args,
                ElementsAre("-y", "-hide_banner", "-i", "in.mp4", "-c:v", "mpeg4", "-preset", "faster", "-q:v", "8",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", "o.mp4"));
}

TEST(EditArgs, TheRetryDropsOnlyTheAudioCodecAndItsRate) {
    auto args = editArgs("in.mp4", "o.mp4", {1, 2, 0, 0, 0, 0}, withCodec("libx264", "balanced"));
    // The span 1 to 2 gives -ss 1.000 and -t 1.000. Only the -c:a aac and -b:a 160k pairs go;
    // -movflags and the output stay in place.
    EXPECT_THAT(stripAudioCodec(args), ElementsAre("-y", "-hide_banner", "-i", "in.mp4", "-ss", "1.000", "-t", "1.000",
                                                   "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                                                   "yuv420p", "-movflags", "+faststart", "o.mp4"));
}

// Each test gets a temp folder holding an ffmpeg file containing only "#!", a source file, and a
// destination path that does not exist yet. The ffmpeg file only needs to exist, as
// WithoutFFmpegNothingRuns shows by moving it away.
class EditVideoTest : public ::testing::Test {
protected:
    EditVideoTest() {
        ffmpeg = pathToUtf8(dir.path() / "ffmpeg");
        writeFile(utf8ToPath(ffmpeg), "#!");
        src = pathToUtf8(dir.path() / "Mivra_src.mp4");
        writeFile(utf8ToPath(src), "source");
        dst = pathToUtf8(dir.path() / "Mivra_src_123.mp4");
    }

    // FFmpeg as EditVideo sees it: each run writes its output file (the last
    // argument) and ends with the next scripted exit code.
    platform::ProcessStarter starter() {
        return
            [this](const platform::Command& c, platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
                runs.push_back(c.args);
                // codes holds one exit code per run, indexed by run order; when it is empty every
                // run exits with 0.
                const int code = codes.empty() ? 0 : codes[runs.size() - 1];
                // A scripted 127 makes the start itself fail with "program not found", before any
                // output file is written.
                if (code == 127) return Error{"program not found"};
                const size_t n = runs.size() - 1;
                // The last argument is the output path, so content lands where FFmpeg would put
                // it. outputs[n] lets a test supply real MP4 bytes; otherwise "run 1", "run 2" and
                // so on show which run produced the final file.
                writeFile(utf8ToPath(c.args.back()), n < outputs.size() ? outputs[n] : "run " + std::to_string(n + 1));
                return std::unique_ptr<platform::Process>(new testing::ExitedProcess(code));
            };
    }

    // The span 1 s to 3 s has an end, so no stream copy is planned and the first run is an encode.
    Status edit() { return EditVideo(provider, ffmpeg, src, dst, {1, 3, 0, 0, 0, 0}, Settings{}, starter()); }

    bool exists(const std::string& p) { return std::filesystem::exists(utf8ToPath(p)); }

    TempDir dir;
    const FFmpegProvider provider;  // discovers nothing
    std::string ffmpeg, src, dst;
    std::vector<int> codes;
    std::vector<std::string> outputs;  // what each run writes; past the list "run <n>"
    std::vector<std::vector<std::string>> runs;
};

TEST_F(EditVideoTest, ASuccessfulRunIsRenamedIntoPlace) {
    // A stale file at dst shows the rename replaces an existing destination.
    writeFile(utf8ToPath(dst), "stale");
    ASSERT_TRUE(edit());
    ASSERT_EQ(runs.size(), 1u);
    // FFmpeg writes to dst plus ".tmp.mp4", never to dst itself; the temporary file is moved into
    // place and the source is untouched.
    EXPECT_EQ(runs[0].back(), dst + ".tmp.mp4");
    EXPECT_EQ(readFile(utf8ToPath(dst)), "run 1");
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
    EXPECT_EQ(readFile(utf8ToPath(src)), "source");
}

TEST_F(EditVideoTest, AFailedRunIsRetriedWithoutTheAudioCodec) {
    codes = {1, 0};
    ASSERT_TRUE(edit());
    ASSERT_EQ(runs.size(), 2u);
    // The retry's arguments are exactly the first run's with the audio codec and its rate removed.
    EXPECT_EQ(runs[1], stripAudioCodec(runs[0]));
    EXPECT_EQ(readFile(utf8ToPath(dst)), "run 2");
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

TEST_F(EditVideoTest, WhenBothRunsFailNothingIsLeftBehind) {
    // The three scripts cover two failed exits, two failed starts, and a failed exit followed by a
    // failed start. In each, the first run's error is reported and a retry is still made.
    for (std::vector<int> script : {std::vector<int>{1, 1}, std::vector<int>{127, 127}, std::vector<int>{1, 127}}) {
        runs.clear();
        codes = script;
        Status st = edit();
        ASSERT_FALSE(st);
        // The first run's error.
        EXPECT_EQ(st.error().text, script[0] == 127 ? "program not found" : "ffmpeg exited with 1");
        EXPECT_EQ(runs.size(), 2u);
        // After an exit code of 1 the starter has already written the temporary file, so this
        // checks that EditVideo deletes it.
        EXPECT_FALSE(exists(dst + ".tmp.mp4"));
        EXPECT_FALSE(exists(dst));
        EXPECT_EQ(readFile(utf8ToPath(src)), "source");
    }
}

TEST_F(EditVideoTest, WithoutFFmpegNothingRuns) {
    // A path inside a folder that does not exist makes EditVideo stop with "ffmpeg missing" before
    // any process starts.
    ffmpeg = pathToUtf8(dir.path() / "nowhere" / "ffmpeg");
    Status st = edit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "ffmpeg missing");
    EXPECT_TRUE(runs.empty()) << "a process was started";
    EXPECT_FALSE(exists(dst));
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

TEST_F(EditVideoTest, ACanceledEditStopsFFmpegAndLeavesNothingBehind) {
    EditCancel cancel;
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    // This starter writes partial output and returns a process that never exits, so only the
    // cancel can end the edit. Setting started under the mutex lets the main thread cancel only
    // once that process exists.
    auto start = [&](const platform::Command& c,
                     platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        writeFile(utf8ToPath(c.args.back()), "partial");
        std::lock_guard lock(mu);
        runs.push_back(c.args);
        started = true;
        cv.notify_all();
        return std::unique_ptr<platform::Process>(new testing::EndlessProcess);
    };
    Status st;
    // EditVideo blocks on the endless process, so it runs on its own thread while the main thread
    // waits and then cancels.
    std::thread task([&] {
        st = EditVideo(provider, ffmpeg, src, dst, {1, 3, 0, 0, 0, 0}, Settings{}, start, &cancel);
    });
    {
        std::unique_lock lock(mu);
        // The predicate form covers spurious wakeups, and also a notify sent before this wait
        // began.
        cv.wait(lock, [&] { return started; });
    }
    cancel.Cancel();
    task.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "edit canceled");
    EXPECT_EQ(runs.size(), 1u) << "no retry once canceled";
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
    EXPECT_FALSE(exists(dst));
    EXPECT_EQ(readFile(utf8ToPath(src)), "source");

    // Canceled before it begins: nothing starts at all.
    runs.clear();
    // cancel is still set from the first half, so a fresh edit ends at once with the canceled
    // error and starts nothing.
    EXPECT_EQ(EditVideo(provider, ffmpeg, src, dst, {}, Settings{}, starter(), &cancel).error().text, "edit canceled");
    EXPECT_TRUE(runs.empty());
}

TEST_F(EditVideoTest, ARenameThatFailsRemovesTheTemporaryFile) {
    // A folder in the way of dst that cannot be replaced.
    std::filesystem::create_directories(utf8ToPath(dst) / "sub");
    writeFile(utf8ToPath(dst) / "sub" / "f", "x");
    Status st = edit();
    ASSERT_FALSE(st);
    // FFmpeg succeeded here, so this checks the cleanup on the rename path rather than after a
    // failed run.
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

// A recording as FFmpeg writes them: 10 s at 25 fps, a key frame every 2 s,
// with frames shown two frames after they are decoded (the edit list hides
// that delay) unless `reordered` is false, and AAC sound if asked for.
Mp4Movie recording(bool sound = true, bool reordered = true, std::vector<testing::FakeEdit> videoEdits = {}) {
    testing::FakeTrack video;
    video.samples = 250;
    video.keyEvery = 50;
    if (reordered) video.offsets = {1024, 2560, 0, 512, 1536};
    // By default one edit covers the whole 10000 ms movie. Its media time is 1024 when frames are
    // reordered, hiding the delay, and 0 when they are not.
    video.edits = videoEdits.empty() ? std::vector<testing::FakeEdit>{{10000, reordered ? 1024 : 0}} : videoEdits;
    std::vector<testing::FakeTrack> tracks{video};
    if (sound) {
        testing::FakeTrack a;
        a.handler = "soun";
        a.timescale = 44100;
        a.samples = 431;
        a.delta = 1024;
        a.edits = {{10000, 1024}};
        tracks.push_back(a);
    }
    auto m = ParseMovie(testing::fakeMoov(1000, 10000, tracks));
    // Throwing makes a broken fixture fail the test loudly instead of yielding an empty movie.
    if (!m) throw std::runtime_error("fixture");
    // A single edit of duration 0 asks for a source without an edit list; the video track's parsed
    // edits are cleared here to produce it.
    if (videoEdits.size() == 1 && videoEdits[0].duration == 0) m->tracks[0].edits.clear();
    return *m;
}

TEST(PlanStreamCopy, OnlyATrimOfTheStartIsCopied) {
    struct Case {
        const char* what;
        VideoEdit e;
        std::optional<Mp4Movie> source;
        const char* reason;  // empty: copied
        double start = 0, leadIn = 0;
        bool sound = true;
    };
    const Mp4Movie rec = recording(), plain = recording(true, false);
    // Key frames fall every 50 frames at 25 fps, at 0, 2, 4 s and so on. leadIn is start minus the
    // key frame at or before it: 3 gives 1, 4 gives 0, and 3.5 on the in-order source gives 1.5.
    // An end at 9.96 still counts as the 10 s end while 9.94 is an end cut, and any end past 10 s
    // counts as the end.
    const std::vector<Case> cases = {
        {"nothing", {0, 0, 0, 0, 0, 0}, rec, "nothing to cut"},
        {"crop only", {0, 0, 10, 10, 100, 100}, plain, "crop"},
        {"trim and crop", {3, 7, 10, 10, 100, 100}, plain, "crop"},
        {"start on a key frame", {4, 0, 0, 0, 0, 0}, rec, "", 4, 0},
        {"start between key frames", {3, 0, 0, 0, 0, 0}, rec, "", 3, 1},
        {"frames in order", {3.5, 0, 0, 0, 0, 0}, plain, "", 3.5, 1.5},
        {"an end past the source is its end", {3, 20, 0, 0, 0, 0}, rec, "", 3, 1},
        {"an end within the pane's slack of the source's", {3, 9.96, 0, 0, 0, 0}, rec, "", 3, 1},
        {"an end just before that", {3, 9.94, 0, 0, 0, 0}, rec, "end cut"},
        {"end only", {0, 5, 0, 0, 0, 0}, rec, "end cut"},
        {"start and end", {3, 7, 0, 0, 0, 0}, rec, "end cut"},
        {"start and end, frames in order", {3, 7, 0, 0, 0, 0}, plain, "end cut"},
        {"the whole source", {0, 10, 0, 0, 0, 0}, rec, "nothing to cut"},
        {"a start past the end", {12, 0, 0, 0, 0, 0}, rec, "empty span"},
        {"without sound", {3, 0, 0, 0, 0, 0}, recording(false), "", 3, 1, false},
        {"an unreadable source", {3, 0, 0, 0, 0, 0}, std::nullopt, "source unreadable"},
        {"a source of two edits",
         {3, 0, 0, 0, 0, 0},
         recording(true, true, {{1000, -1}, {9000, 1024}}),
         "source edit list"},
        {"a source of one empty edit", {3, 0, 0, 0, 0, 0}, recording(true, true, {{10000, -1}}), "source edit list"},
        {"a source at another rate",
         {3, 0, 0, 0, 0, 0},
         recording(true, true, {{10000, 0, 0x20000}}),
         "source edit list"},
        // Shown from 0.08 s on: the key frame before 3 s is at 2.08 s.
        {"a source without edit list", {3, 0, 0, 0, 0, 0}, recording(true, true, {{0, 0}}), "", 3, 0.92},
    };
    for (const Case& c : cases) {
        // A null movie pointer is how an unreadable source is passed.
        const StreamCopyPlan p = PlanStreamCopy(c.e, c.source ? &*c.source : nullptr);
        EXPECT_EQ(std::string(p.reason), c.reason) << c.what;
        // copy must be true exactly when the reason is empty; start, leadIn and sound are compared
        // only for copied plans.
        EXPECT_EQ(p.copy, *c.reason == '\0') << c.what;
        if (!p.copy) continue;
        EXPECT_DOUBLE_EQ(p.start, c.start) << c.what;
        EXPECT_NEAR(p.leadIn, c.leadIn, 1e-9) << c.what;
        EXPECT_EQ(p.sound, c.sound) << c.what;
    }
}

TEST(CopyArgs, TheStartAndTheSoundFollowThePlan) {
    struct Case {
        const char* what;
        StreamCopyPlan plan;
        std::vector<std::string> want;
    };
    auto tail = [](std::vector<std::string> head, bool sound) {
        head.insert(head.end(), {"-map", "0:v:0"});
        if (sound) head.insert(head.end(), {"-map", "0:a:0"});
        // In a copy -ss comes before -i, so FFmpeg seeks in the input, while editArgs puts it
        // after. -use_editlist 1 lets the output keep an edit list, and the audio map is added
        // only when the plan has sound.
        head.insert(head.end(), {"-c", "copy", "-use_editlist", "1", "-movflags", "+faststart", "out.tmp.mp4"});
        return head;
    };
    // The plan's fields in brace order are copy, reason, start, leadIn and sound.
    const std::vector<Case> cases = {
        {"with sound", {true, "", 3, 1, true}, tail({"-y", "-hide_banner", "-ss", "3.000", "-i", "in.mp4"}, true)},
        {"silent", {true, "", 2.5, 0.5, false}, tail({"-y", "-hide_banner", "-ss", "2.500", "-i", "in.mp4"}, false)},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(copyArgs("in.mp4", "out.tmp.mp4", c.plan), ElementsAreArray(c.want)) << c.what;
    }
}

// The source is a real index (a recording with reordered frames); the fake
// FFmpeg writes for the copy what FFmpeg writes: the frames from the key
// frame before the cut, an edit list hiding that lead-in.
class CopyEditTest : public EditVideoTest {
protected:
    // Replaces the fixture's plain-text source with a real MP4 index, so PlanStreamCopy can read
    // it and a start-only trim is copied.
    CopyEditTest() { writeFile(utf8ToPath(src), testing::fakeMp4(sourceMoov())); }

    // The same layout as recording() with sound and reordered frames.
    static std::string sourceMoov() {
        testing::FakeTrack video, sound;
        video.samples = 250;
        video.keyEvery = 50;
        video.offsets = {1024, 2560, 0, 512, 1536};
        video.edits = {{10000, 1024}};
        sound.handler = "soun";
        sound.timescale = 44100;
        sound.delta = 1024;
        sound.samples = 431;
        sound.edits = {{10000, 1024}};
        return testing::fakeMoov(1000, 10000, {video, sound});
    }

    // What the copy from 3 s to the end comes out as, with the edit lists
    // and length (ms) given.
    static std::string copyOutput(std::vector<testing::FakeEdit> videoEdits, uint64_t length = 7000) {
        // 200 of the source's 250 video frames remain, those from the key frame at 2 s on. The
        // default length of 7000 ms is the span from 3 s to the 10 s end.
        testing::FakeTrack video, sound;
        video.samples = 200;
        video.keyEvery = 50;
        video.offsets = {1024, 2560, 0, 512, 1536};
        video.edits = std::move(videoEdits);
        sound.handler = "soun";
        sound.timescale = 44100;
        sound.delta = 1024;
        sound.samples = 350;
        sound.edits = {{length, 48332}};
        return testing::fakeMp4(testing::fakeMoov(1000, length, {video, sound}));
    }

    Status editSpan(VideoEdit e = {3, 0, 0, 0, 0, 0}) {
        return EditVideo(provider, ffmpeg, src, dst, e, Settings{}, starter());
    }

    std::string tmp() const { return dst + ".tmp.mp4"; }
};

TEST_F(CopyEditTest, ATrimOfTheStartIsCopied) {
    // A single edit of the expected 7000 ms length, so EditVideo accepts the copy and runs no
    // encode.
    outputs = {copyOutput({{7000, 13824}})};
    ASSERT_TRUE(editSpan());
    ASSERT_EQ(runs.size(), 1u) << "no encode after a good copy";
    // The plan expected for a start of 3 s: copied, a 1 s lead-in from the key frame at 2 s, with
    // sound.
    EXPECT_EQ(runs[0], copyArgs(src, tmp(), {true, "", 3, 1, true}));
    EXPECT_EQ(readFile(utf8ToPath(dst)), copyOutput({{7000, 13824}}));
    EXPECT_FALSE(exists(tmp()));
    EXPECT_EQ(readFile(utf8ToPath(src)), testing::fakeMp4(sourceMoov()));
}

TEST_F(CopyEditTest, ACopyThatDoesNotComeOutAsPlannedGivesWayToTheEncode) {
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::string copyOutput;
    };
    // Each row makes the copy fail or come out unlike the plan: no edit list, two edit entries, a
    // 7500 ms length, or bytes that are not MP4. In every row a second run encodes the same span
    // into the same temporary file.
    const std::vector<Case> cases = {
        {"the copy fails", {1, 0}, ""},
        {"no edit list", {0, 0}, copyOutput({})},
        {"an edit list of two entries", {0, 0}, copyOutput({{120, -1}, {7000, 13824}})},
        {"another length", {0, 0}, copyOutput({{7500, 13824}}, 7500)},
        {"not an MP4", {0, 0}, "garbage"},
    };
    for (const Case& c : cases) {
        runs.clear();
        codes = c.codes;
        // The first entry is what the copy writes, the second what the encode writes; dst must end
        // up with the encode's.
        outputs = {c.copyOutput, "encoded"};
        ASSERT_TRUE(editSpan()) << c.what;
        ASSERT_EQ(runs.size(), 2u) << c.what;
        EXPECT_EQ(runs[0], copyArgs(src, tmp(), {true, "", 3, 1, true})) << c.what;
        EXPECT_EQ(runs[1], editArgs(src, tmp(), {3, 0, 0, 0, 0, 0}, Settings{})) << c.what;
        EXPECT_EQ(readFile(utf8ToPath(dst)), "encoded") << c.what;
        EXPECT_FALSE(exists(tmp())) << c.what;
    }
}

TEST_F(CopyEditTest, AnEndCutIsEncodedWithoutACopyFirst) {
    // An end at 7 s rules out the copy, so the only run is the encode.
    ASSERT_TRUE(editSpan({3, 7, 0, 0, 0, 0}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], editArgs(src, tmp(), {3, 7, 0, 0, 0, 0}, Settings{}));
}

TEST_F(CopyEditTest, ACropIsEncodedWithoutACopyFirst) {
    // Any crop rules out the copy, even with a trim whose start could otherwise be copied.
    ASSERT_TRUE(editSpan({3, 7, 0, 0, 100, 100}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], editArgs(src, tmp(), {3, 7, 0, 0, 100, 100}, Settings{}));
}

TEST_F(CopyEditTest, ACancelDuringTheCopyEndsTheEditWithoutAnEncode) {
    EditCancel cancel;
    // Cancelling inside the starter means the cancel is already set when EditVideo waits on the
    // endless process, so no second thread is needed.
    auto start = [&](const platform::Command& c,
                     platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        writeFile(utf8ToPath(c.args.back()), "partial");
        runs.push_back(c.args);
        cancel.Cancel();  // the quit comes while this FFmpeg runs
        return std::unique_ptr<platform::Process>(new testing::EndlessProcess);
    };
    Status st = EditVideo(provider, ffmpeg, src, dst, {3, 0, 0, 0, 0, 0}, Settings{}, start, &cancel);
    EXPECT_EQ(st.error().text, "edit canceled");
    ASSERT_EQ(runs.size(), 1u);
    // "copy" appears only in copyArgs ("-c copy"), so the single run was the stream copy and no
    // encode followed it.
    EXPECT_THAT(runs[0], ::testing::Contains("copy"));
    EXPECT_FALSE(exists(tmp()));
    EXPECT_FALSE(exists(dst));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
