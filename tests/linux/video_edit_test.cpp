// Editing with the real FFmpeg on small generated clips.
#include "core/video_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/utf8_path.h"
#include "platform/process.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using testing::readFile;
using testing::runTool;
using testing::TempDir;

class RealEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg = platform::FindOnSearchPath("ffmpeg");
        if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
        src = pathToUtf8(dir.path() / "Mivra_src.mp4");
        ASSERT_NE(runTool(ffmpeg, {"-y",        "-hide_banner",
                                   "-loglevel", "error",
                                   "-f",        "lavfi",
                                   "-i",        "testsrc=size=320x240:rate=25",
                                   "-f",        "lavfi",
                                   "-i",        "sine=frequency=440",
                                   "-t",        "4",
                                   "-c:v",      "libx264",
                                   "-pix_fmt",  "yuv420p",
                                   "-c:a",      "aac",
                                   "-shortest", src}),
                  "failed");
        original = readFile(utf8ToPath(src));
        dst = pathToUtf8(dir.path() / "Mivra_src_42.mp4");
    }

    // "width,height,duration" of the first video stream.
    std::string probe(const std::string& file) {
        auto text = runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height:format=duration", "-of", "csv=p=0", file});
        for (char& c : text) {
            if (c == '\n') c = ',';
        }
        return text;
    }

    TempDir dir;
    std::string ffmpeg, src, dst, original;
};

TEST_F(RealEditTest, TrimAndCropMakeANewFileAndLeaveTheSource) {
    Settings s;
    s.Profile = "compact";
    ASSERT_TRUE(EditVideo(FFmpegProvider{}, ffmpeg, src, dst, {1, 3, 10, 20, 161, 121}, s, platform::StartProcess));
    const std::string info = probe(dst);
    EXPECT_EQ(info.substr(0, 8), "160,120,") << info;
    EXPECT_NEAR(std::stod(info.substr(8)), 2.0, 0.15) << info;
    EXPECT_FALSE(std::filesystem::exists(utf8ToPath(dst + ".tmp.mp4")));
    EXPECT_EQ(readFile(utf8ToPath(src)), original);
}

TEST_F(RealEditTest, ACropOutsideTheFrameFailsAndLeavesNoFile) {
    Status st =
        EditVideo(FFmpegProvider{}, ffmpeg, src, dst, {0, 0, 0, 0, 640, 360}, Settings{}, platform::StartProcess);
    EXPECT_FALSE(st);
    EXPECT_FALSE(std::filesystem::exists(utf8ToPath(dst)));
    EXPECT_FALSE(std::filesystem::exists(utf8ToPath(dst + ".tmp.mp4")));
    EXPECT_EQ(readFile(utf8ToPath(src)), original);
}

// An FFmpeg whose audio encoder refuses the source's sound as asked for:
// every run that names the audio codec fails, as the first run does on such
// a source, and the retry leaves the choice to FFmpeg. The whole frame as a
// crop makes it an encode rather than a copy.
TEST_F(RealEditTest, SoundThatCannotBeEncodedAsAskedIsRetriedWithTheDefault) {
    const auto wrapper = dir.path() / "ffmpeg-refusing-audio";
    testing::writeFile(
        wrapper, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -c:a ] && exit 1; done\nexec '" + ffmpeg + "' \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    ASSERT_TRUE(EditVideo(FFmpegProvider{}, pathToUtf8(wrapper), src, dst, {0, 2, 0, 0, 320, 240}, Settings{},
                          platform::StartProcess));
    const std::string info = probe(dst);
    EXPECT_EQ(info.substr(0, 8), "320,240,") << info;
    EXPECT_NEAR(std::stod(info.substr(8)), 2.0, 0.15) << info;
    // The sound came through the retry.
    EXPECT_EQ(runTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_type", "-of",
                                  "csv=p=0", dst}),
              "audio\n");
    EXPECT_FALSE(std::filesystem::exists(utf8ToPath(dst + ".tmp.mp4")));
    EXPECT_EQ(readFile(utf8ToPath(src)), original);
}

// Recordings as the recorder makes them: H.264 with reordered frames (its
// default) or without, a key frame every 2 s here, and AAC sound. A trim of
// the start is copied, and what FFmpeg decodes from the copy is exactly the
// source's frames from the cut on; an end cut is encoded.
class RealCopyTest : public RealEditTest {
protected:
    void SetUp() override {
        RealEditTest::SetUp();
        if (ffmpeg.empty()) return;
        for (bool reordered : {true, false}) {
            const std::string file = pathToUtf8(dir.path() / (reordered ? "Mivra_b.mp4" : "Mivra_p.mp4"));
            std::vector<std::string> args{"-y",      "-hide_banner", "-loglevel", "error",
                                          "-f",      "lavfi",        "-i",        "testsrc=size=160x120:rate=25",
                                          "-f",      "lavfi",        "-i",        "sine=frequency=440",
                                          "-t",      "10",           "-c:v",      "libx264",
                                          "-preset", "veryfast",     "-g",        "50"};
            if (!reordered) args.insert(args.end(), {"-bf", "0"});
            args.insert(args.end(),
                        {"-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", file});
            ASSERT_NE(runTool(ffmpeg, args), "failed");
            (reordered ? withB : withoutB) = file;
        }
    }

    // Every frame of the file's picture, decoded to grey, one after another.
    std::string frames(const std::string& file) {
        return runTool(ffmpeg, {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    }

    double streamSeconds(const std::string& file, const char* stream) {
        const std::string text = runTool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                     "stream=duration", "-of", "csv=p=0", file});
        return text.empty() || text == "failed" ? -1 : std::stod(text);
    }

    std::string withB, withoutB;
};

TEST_F(RealCopyTest, ATrimOfTheStartIsCopiedFrameExact) {
    constexpr size_t kFrame = 160 * 120;
    struct Case {
        const char* what;
        bool reordered;
        double start, end;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"reordered, start between key frames", true, 3, 0, true},
        {"reordered, start on a key frame", true, 4, 0, true},
        {"reordered, a frame after a key frame", true, 2.04, 0, true},
        {"in order, start between key frames", false, 5.2, 0, true},
        {"reordered, an end cut is encoded", true, 3, 7, false},
        {"in order, an end cut is encoded", false, 0, 5.2, false},
    };
    for (const Case& c : cases) {
        const std::string source = c.reordered ? withB : withoutB;
        const std::string original = readFile(utf8ToPath(source));
        std::vector<std::vector<std::string>> runs;
        std::mutex mu;
        auto start = [&](const platform::Command& cmd, platform::ProcessStreams st) {
            std::lock_guard lock(mu);
            runs.push_back(cmd.args);
            return platform::StartProcess(cmd, std::move(st));
        };
        ASSERT_TRUE(EditVideo(FFmpegProvider{}, ffmpeg, source, dst, {c.start, c.end, 0, 0, 0, 0}, Settings{}, start))
            << c.what;
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_EQ(runs[0][runs[0].size() - 6] == "copy", c.copied) << c.what;
        const double end = c.end > 0 ? c.end : 10;
        EXPECT_NEAR(streamSeconds(dst, "v:0"), end - c.start, 0.001) << c.what;
        // The sound is cut to the span, give or take one AAC frame.
        EXPECT_NEAR(streamSeconds(dst, "a:0"), end - c.start, 0.03) << c.what;
        EXPECT_EQ(readFile(utf8ToPath(source)), original) << c.what;
        EXPECT_FALSE(std::filesystem::exists(utf8ToPath(dst + ".tmp.mp4")));
        if (!c.copied) continue;
        const std::string all = frames(source);
        ASSERT_EQ(all.size(), 250 * kFrame);
        const size_t first = size_t(std::lround(c.start * 25)), last = size_t(std::lround(end * 25));
        const std::string got = frames(dst);
        EXPECT_EQ(got.size() / kFrame, last - first) << c.what;
        EXPECT_TRUE(got == all.substr(first * kFrame, (last - first) * kFrame)) << c.what << ": other pictures";
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
