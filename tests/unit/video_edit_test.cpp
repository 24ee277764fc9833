#include "core/video_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

Settings withCodec(const std::string& codec, const std::string& profile) {
    Settings s;
    s.Codec = codec;
    s.Profile = profile;
    return s;
}

// Everything from "-c:v" on is the same for every edit with libx264 "balanced".
std::vector<std::string> withTail(std::vector<std::string> head) {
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
    auto args = editArgs("in.mp4", "o.mp4", {}, withCodec("mpeg4", "compact"));
    EXPECT_THAT(args,
                ElementsAre("-y", "-hide_banner", "-i", "in.mp4", "-c:v", "mpeg4", "-preset", "faster", "-q:v", "8",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", "o.mp4"));
}

TEST(EditArgs, TheRetryDropsOnlyTheAudioCodecAndItsRate) {
    auto args = editArgs("in.mp4", "o.mp4", {1, 2, 0, 0, 0, 0}, withCodec("libx264", "balanced"));
    EXPECT_THAT(stripAudioCodec(args), ElementsAre("-y", "-hide_banner", "-i", "in.mp4", "-ss", "1.000", "-t", "1.000",
                                                   "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                                                   "yuv420p", "-movflags", "+faststart", "o.mp4"));
}

// FFmpeg as EditVideo sees it: each run writes its output file (the last
// argument) and ends with the next scripted exit code.
class ScriptedFFmpeg : public platform::Process {
public:
    explicit ScriptedFFmpeg(int code) : code_(code) {}
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {}
    int Wait() override { return code_; }

private:
    int code_;
};

class EditVideoTest : public ::testing::Test {
protected:
    EditVideoTest() {
        ffmpeg = pathToUtf8(dir.path() / "ffmpeg");
        writeFile(utf8ToPath(ffmpeg), "#!");
        src = pathToUtf8(dir.path() / "Mivra_src.mp4");
        writeFile(utf8ToPath(src), "source");
        dst = pathToUtf8(dir.path() / "Mivra_src_123.mp4");
    }

    platform::ProcessStarter starter() {
        return
            [this](const platform::Command& c, platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
                runs.push_back(c.args);
                const int code = codes.empty() ? 0 : codes[runs.size() - 1];
                if (code == 127) return Error{"program not found"};
                writeFile(utf8ToPath(c.args.back()), "run " + std::to_string(runs.size()));
                return std::unique_ptr<platform::Process>(new ScriptedFFmpeg(code));
            };
    }

    Status edit() { return EditVideo(provider, ffmpeg, src, dst, {1, 3, 0, 0, 0, 0}, Settings{}, starter()); }

    bool exists(const std::string& p) { return std::filesystem::exists(utf8ToPath(p)); }

    TempDir dir;
    const FFmpegProvider provider;  // discovers nothing
    std::string ffmpeg, src, dst;
    std::vector<int> codes;
    std::vector<std::vector<std::string>> runs;
};

TEST_F(EditVideoTest, ASuccessfulRunIsRenamedIntoPlace) {
    writeFile(utf8ToPath(dst), "stale");
    ASSERT_TRUE(edit());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].back(), dst + ".tmp.mp4");
    EXPECT_EQ(readFile(utf8ToPath(dst)), "run 1");
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
    EXPECT_EQ(readFile(utf8ToPath(src)), "source");
}

TEST_F(EditVideoTest, AFailedRunIsRetriedWithoutTheAudioCodec) {
    codes = {1, 0};
    ASSERT_TRUE(edit());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], stripAudioCodec(runs[0]));
    EXPECT_EQ(readFile(utf8ToPath(dst)), "run 2");
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

TEST_F(EditVideoTest, WhenBothRunsFailNothingIsLeftBehind) {
    for (std::vector<int> script : {std::vector<int>{1, 1}, std::vector<int>{127, 127}, std::vector<int>{1, 127}}) {
        runs.clear();
        codes = script;
        Status st = edit();
        ASSERT_FALSE(st);
        // The first run's error.
        EXPECT_EQ(st.error().text, script[0] == 127 ? "program not found" : "ffmpeg exited with 1");
        EXPECT_EQ(runs.size(), 2u);
        EXPECT_FALSE(exists(dst + ".tmp.mp4"));
        EXPECT_FALSE(exists(dst));
        EXPECT_EQ(readFile(utf8ToPath(src)), "source");
    }
}

TEST_F(EditVideoTest, WithoutFFmpegNothingRuns) {
    ffmpeg = pathToUtf8(dir.path() / "nowhere" / "ffmpeg");
    Status st = edit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "ffmpeg missing");
    EXPECT_TRUE(runs.empty()) << "a process was started";
    EXPECT_FALSE(exists(dst));
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

// FFmpeg that works until it is killed.
class EndlessFFmpeg : public platform::Process {
public:
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {
        std::lock_guard lock(mu_);
        killed_ = true;
        cv_.notify_all();
    }
    int Wait() override {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return killed_; });
        return -1;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool killed_ = false;
};

TEST_F(EditVideoTest, ACanceledEditStopsFFmpegAndLeavesNothingBehind) {
    EditCancel cancel;
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    auto start = [&](const platform::Command& c,
                     platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        writeFile(utf8ToPath(c.args.back()), "partial");
        std::lock_guard lock(mu);
        runs.push_back(c.args);
        started = true;
        cv.notify_all();
        return std::unique_ptr<platform::Process>(new EndlessFFmpeg);
    };
    Status st;
    std::thread task([&] {
        st = EditVideo(provider, ffmpeg, src, dst, {1, 3, 0, 0, 0, 0}, Settings{}, start, &cancel);
    });
    {
        std::unique_lock lock(mu);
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
    EXPECT_EQ(EditVideo(provider, ffmpeg, src, dst, {}, Settings{}, starter(), &cancel).error().text, "edit canceled");
    EXPECT_TRUE(runs.empty());
}

TEST_F(EditVideoTest, ARenameThatFailsRemovesTheTemporaryFile) {
    // A folder in the way of dst that cannot be replaced.
    std::filesystem::create_directories(utf8ToPath(dst) / "sub");
    writeFile(utf8ToPath(dst) / "sub" / "f", "x");
    Status st = edit();
    ASSERT_FALSE(st);
    EXPECT_FALSE(exists(dst + ".tmp.mp4"));
}

}  // namespace
}  // namespace mivra
