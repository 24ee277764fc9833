/*
 * Tests the step that adds captured raw audio to a recorded video. alignFilter turns each track's
 * start offset from the video into an FFmpeg filter. muxArgs builds the whole FFmpeg command line
 * from those filters. liveTracks drops track files that cannot be used. muxAudio runs FFmpeg
 * through an injected process starter and swaps the result into place through an injected file
 * replacer. The fake starter and a recording replacer let each outcome be checked from the files
 * left on disk.
 */
#include "core/audio_mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ffmpeg.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Every track's chain ends in this conversion, so amix gets inputs of one sample format, rate and
// layout.
const std::string kFmt = ",aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

// The offset is the video start minus the track start. Within ±5 ms the track passes through
// anull. A larger positive offset trims that lead-in in seconds, rounded to milliseconds (153.6 ms
// gives 0.154). A larger negative one delays by whole milliseconds, truncated (−7.9 ms gives 7,
// −5.000001 ms gives 5).
TEST(AlignFilter, CutsTheLeadInOrDelaysALateStart) {
    struct Case {
        std::chrono::nanoseconds offset;
        std::string want;
    };
    const Case cases[] = {
        {5ms, "anull" + kFmt},
        {-5ms, "anull" + kFmt},
        {0ns, "anull" + kFmt},
        {5'000'100ns, "atrim=start=0.005,asetpts=PTS-STARTPTS" + kFmt},
        {153'600'000ns, "atrim=start=0.154,asetpts=PTS-STARTPTS" + kFmt},
        {200ms, "atrim=start=0.200,asetpts=PTS-STARTPTS" + kFmt},
        {-7'900'000ns, "adelay=7:all=1" + kFmt},
        {-12'900'000ns, "adelay=12:all=1" + kFmt},
        {-5'000'001ns, "adelay=5:all=1" + kFmt},
    };
    for (const Case& c : cases) EXPECT_EQ(alignFilter(c.offset), c.want) << c.offset.count();
}

// The video is input 0 and the tracks are inputs 1 and 2. The system track started 200 ms before
// the video, so it is trimmed. The mic track started 12.9 ms after, so it is delayed by 12 ms.
// normalize=0 keeps amix from scaling the levels down. The video stream is copied unchanged, and
// the output is the video path plus ".mux.mp4".
TEST(MuxArgs, TwoTracksAreAlignedAndMixed) {
    const auto video = std::chrono::system_clock::time_point(1'700'000'000s);
    const std::vector<muxTrack> live{{"/t/mivra-sys-1.pcm", "f32le", 48000, 2, video - 200ms},
                                     {"/t/mivra-mic-2.pcm", "f32le", 48000, 2, video + 12'900'000ns}};
    EXPECT_THAT(
        muxArgs("/h/Mivra_1.mp4", live, video),
        ElementsAre("-y", "-i", "/h/Mivra_1.mp4", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "/t/mivra-sys-1.pcm",
                    "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "/t/mivra-mic-2.pcm", "-filter_complex",
                    "[1:a]atrim=start=0.200,asetpts=PTS-STARTPTS" + kFmt + "[a0];[2:a]adelay=12:all=1" + kFmt +
                        "[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0[a]",
                    "-map", "0:v:0", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-shortest",
                    "-movflags", "+faststart", "/h/Mivra_1.mp4.mux.mp4"));
}

// With one track, args 3–10 describe the raw input. args[12] is the graph, where amix is skipped
// and [a0] goes to [a] through anull.
TEST(MuxArgs, OneTrackPassesThroughAnull) {
    const auto video = std::chrono::system_clock::time_point(1'700'000'000s);
    auto args = muxArgs("v.mp4", {{"m.pcm", "s16le", 44100, 1, video}}, video);
    EXPECT_THAT(std::vector<std::string>(args.begin() + 3, args.begin() + 11),
                ElementsAre("-f", "s16le", "-ar", "44100", "-ac", "1", "-i", "m.pcm"));
    EXPECT_EQ(args[12], "[1:a]anull" + kFmt + "[a0];[a0]anull[a]");
}

// A capture that has ended: only its description is left.
struct doneCapture : AudioCapture {
    // Only the description fields and StartWall matter to the mux, so Stop has nothing to do.
    explicit doneCapture(std::chrono::system_clock::time_point start) {
        Format = "s16le";
        Rate = 48000;
        Channels = 2;
        StartWall = start;
    }
    void Stop() override {}
};

// Writes each file unless its content is "<missing>". All tracks share one start time, so their
// offsets from each other are zero.
std::vector<audioTrack> tracksIn(const TempDir& dir, std::vector<std::pair<std::string, std::string>> files) {
    std::vector<audioTrack> tracks;
    auto start = std::chrono::system_clock::now();
    for (auto& [name, content] : files) {
        const std::string path = (dir.path() / name).string();
        if (content != "<missing>") writeFile(path, content);
        tracks.push_back({path, std::make_unique<doneCapture>(start)});
    }
    return tracks;
}

// Both the empty and the absent file are dropped. The surviving track keeps its path and takes its
// format from its capture.
TEST(LiveTracks, MissingAndEmptyFilesAreLeftOut) {
    TempDir dir;
    auto tracks = tracksIn(dir, {{"sys.pcm", ""}, {"mic.pcm", "abcd"}, {"gone.pcm", "<missing>"}});
    auto live = liveTracks(tracks);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].path, tracks[1].path);
    EXPECT_EQ(live[0].format, "s16le");
}

// An FFmpeg that writes its last argument (or fails) when run.
struct FakeMuxer {
    std::vector<platform::Command> runs;
    int exitCode = 0;
    platform::ProcessStarter starter() {
        return [this](const platform::Command& c,
                      platform::ProcessStreams s) -> Result<std::unique_ptr<platform::Process>> {
            // muxAudio must start FFmpeg with no stdin pipe and no output callbacks.
            EXPECT_FALSE(s.stdinPipe || s.onStdout || s.onStderr);
            runs.push_back(c);
            writeFile(c.args.back(), "muxed");
            struct P : platform::Process {
                int code;
                bool WriteStdin(std::string_view) override { return false; }
                void CloseStdin() override {}
                void Kill() override {}
                int Wait() override { return code; }
            };
            auto p = std::make_unique<P>();
            p->code = exitCode;
            return std::unique_ptr<platform::Process>(std::move(p));
        };
    }
};

class MuxAudioTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string video = (dir.path() / "Mivra_1.mp4").string();
    FakeMuxer ffmpeg;
    // A default provider, so the expected command can be rebuilt through Cmd and compared exactly.
    const FFmpegProvider provider;  // discovers nothing
    ffmpegLog log;
    std::vector<std::pair<std::string, std::string>> replaced;
    // Records each replacement, then performs it for real, so the files on disk show the outcome.
    FileReplacer replace = [this](const std::string& from, const std::string& to) {
        replaced.emplace_back(from, to);
        return replaceByRename(from, to);
    };
    void SetUp() override { writeFile(video, "silent"); }
};

// The command is built with the first track's own start as the video's reference time. After the
// swap the video holds the muxed bytes, and the temporary file has been renamed away.
TEST_F(MuxAudioTest, TheMuxedFileTakesTheRecordingsPlace) {
    auto tracks = tracksIn(dir, {{"sys.pcm", "abcd"}});
    EXPECT_TRUE(muxAudio(provider, "/opt/ffmpeg", video, tracks, log, ffmpeg.starter(), replace).ok());
    ASSERT_EQ(ffmpeg.runs.size(), 1u);
    // No "Input #0" in the log: the track is its own reference.
    EXPECT_EQ(ffmpeg.runs[0],
              provider.Cmd("/opt/ffmpeg", muxArgs(video, liveTracks(tracks), tracks[0].cap->StartWall)));
    EXPECT_THAT(replaced, ElementsAre(std::pair(video + ".mux.mp4", video)));
    EXPECT_EQ(readFile(video), "muxed");
    EXPECT_FALSE(std::filesystem::exists(video + ".mux.mp4"));
}

// A failed FFmpeg still gives an ok status. No replacement is made, and the output the fake wrote
// has been deleted.
TEST_F(MuxAudioTest, AFailedMuxLeavesTheSilentRecording) {
    ffmpeg.exitCode = 1;
    auto tracks = tracksIn(dir, {{"sys.pcm", "abcd"}});
    EXPECT_TRUE(muxAudio(provider, "ffmpeg", video, tracks, log, ffmpeg.starter(), replace).ok());
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(readFile(video), "silent");
    EXPECT_FALSE(std::filesystem::exists(video + ".mux.mp4"));
}

// With no live track, FFmpeg is never started and the video is left untouched.
TEST_F(MuxAudioTest, NoLiveTrackRunsNothing) {
    auto tracks = tracksIn(dir, {{"sys.pcm", ""}, {"mic.pcm", "<missing>"}});
    EXPECT_TRUE(muxAudio(provider, "ffmpeg", video, tracks, log, ffmpeg.starter(), replace).ok());
    EXPECT_TRUE(ffmpeg.runs.empty());
    EXPECT_EQ(readFile(video), "silent");
}

// The replacer's error becomes muxAudio's status. Both the original and the muxed file stay on
// disk.
TEST_F(MuxAudioTest, AFailedReplaceKeepsBothFilesAndReportsIt) {
    auto tracks = tracksIn(dir, {{"sys.pcm", "abcd"}});
    FileReplacer refuse = [](const std::string&, const std::string&) -> Status { return Error{"Access is denied."}; };
    Status st = muxAudio(provider, "ffmpeg", video, tracks, log, ffmpeg.starter(), refuse);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "Access is denied.");
    EXPECT_EQ(readFile(video), "silent");
    EXPECT_EQ(readFile(video + ".mux.mp4"), "muxed");
}

// The rename overwrites an existing destination. A second call fails because the source is gone,
// and it leaves the destination as it was.
TEST(ReplaceByRename, ReplacesAnExistingFile) {
    TempDir dir;
    const std::string from = (dir.path() / "a.mux.mp4").string(), to = (dir.path() / "a.mp4").string();
    writeFile(from, "new");
    writeFile(to, "old");
    ASSERT_TRUE(replaceByRename(from, to).ok());
    EXPECT_EQ(readFile(to), "new");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_FALSE(replaceByRename(from, to).ok());
    EXPECT_EQ(readFile(to), "new");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
