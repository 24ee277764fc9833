// Preview strips made by the real FFmpeg from small generated clips.
#include "core/seek_previews.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/utf8_path.h"
#include "platform/process.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using testing::runTool;
using testing::TempDir;

// Each test makes a fresh 10 s clip at 25 fps in a temporary directory; with -g 50 its key frames
// fall at 0, 2, 4, 6 and 8 s.
class RealPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg = platform::FindOnSearchPath("ffmpeg");
        // Skipping in SetUp skips the test body too.
        if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
        src = pathToUtf8(dir.path() / "Mivra_1.mp4");
        // A key frame every 2 s; a picture that changes all over each frame.
        ASSERT_NE(runTool(ffmpeg, {"-y",       "-hide_banner", "-loglevel", "error",
                                   "-f",       "lavfi",        "-i",        "testsrc2=size=320x240:rate=25",
                                   "-t",       "10",           "-c:v",      "libx264",
                                   "-preset",  "veryfast",     "-g",        "50",
                                   "-pix_fmt", "yuv420p",      "-movflags", "+faststart",
                                   src}),
                  "failed");
    }

    // The picture as 160x120 grey bytes.
    std::string grey(const std::string& file, const std::string& select = "") {
        // Decodes one frame, scaled to 160x120, as raw 8-bit grey on standard output: 19200 bytes.
        std::vector<std::string> args{"-v", "error", "-i", file};
        std::string filter = "scale=160:120";
        // select comes before scale, so the frame is picked by its index in the source.
        if (!select.empty()) filter = "select='" + select + "'," + filter;
        args.insert(args.end(), {"-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        return runTool(ffmpeg, args);
    }

    // Mean absolute byte difference; mismatched or empty input returns 1e9, so a failed decode
    // never counts as the closest match.
    static double difference(const std::string& a, const std::string& b) {
        if (a.size() != b.size() || a.empty()) return 1e9;
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        return sum / double(a.size());
    }

    TempDir dir;
    std::string ffmpeg, src;
};

TEST_F(RealPreviewTest, EachPictureIsTheKeyFrameAtItsTime) {
    auto strip = MakePreviewStrip(FFmpegProvider{}, ffmpeg, src, dir.path() / "cache", platform::StartProcess);
    ASSERT_TRUE(strip) << strip.error().text;
    ASSERT_THAT(strip->times, ElementsAre(0, 2, 4, 6, 8));
    std::vector<std::string> frames;
    // Frame index is the time * 25, e.g. 4 s is frame 100.
    for (double t : strip->times) frames.push_back(grey(src, "eq(n," + std::to_string(int(t * 25)) + ")"));
    for (size_t n = 1; n <= strip->times.size(); ++n) {
        // Pictures are numbered from 1 under the strip's key directory in the cache.
        const std::string picture = pathToUtf8(dir.path() / "cache" / strip->key / (std::to_string(n) + ".jpg"));
        EXPECT_EQ(
            runTool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", picture}),
            "160,120\n");
        const std::string got = grey(picture);
        // Finds the source key frame closest to the picture; it must be the one at the same
        // position and within 4 grey levels on average, a margin that allows for JPEG loss.
        size_t best = 0;
        for (size_t k = 1; k < frames.size(); ++k) {
            if (difference(got, frames[k]) < difference(got, frames[best])) best = k;
        }
        EXPECT_EQ(best, n - 1) << "picture " << n;
        EXPECT_LT(difference(got, frames[n - 1]), 4.0) << "picture " << n;
    }
}

// A trimmed copy begins with a key frame its edit list hides: that one gets
// no picture.
TEST_F(RealPreviewTest, AKeyFrameBeforeTheShownStartHasNoPicture) {
    // A stream copy starting at 3 s begins on the key frame at 2 s, which falls 1 s before the
    // shown start; the source key frames at 4 and 6 s land at 1 and 3 s, and 8 s lies past the 4 s
    // kept.
    const std::string cut = pathToUtf8(dir.path() / "Mivra_2.mp4");
    ASSERT_NE(runTool(ffmpeg,
                      {"-y", "-v", "error", "-ss", "3", "-i", src, "-t", "4", "-c", "copy", "-use_editlist", "1", cut}),
              "failed");
    auto strip = MakePreviewStrip(FFmpegProvider{}, ffmpeg, cut, dir.path() / "cache", platform::StartProcess);
    ASSERT_TRUE(strip) << strip.error().text;
    EXPECT_THAT(strip->times, ElementsAre(1, 3));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
