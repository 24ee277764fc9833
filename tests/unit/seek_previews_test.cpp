/*
 * Checks how seek-bar preview strips are keyed, built and cached. PreviewKey, previewArgs and the
 * times text format are tested as plain functions first. The fixture then drives MakePreviewStrip
 * with a process starter that runs nothing: it records each command and writes numbered JPEG files
 * where the output pattern points, so tests can count FFmpeg runs and look inside the cache
 * folder. A synthetic MP4 written by the fixture sets the key-frame spacing, which decides the
 * expected preview times. The last test runs PreviewCache on a second thread and waits on a
 * condition variable until the never-ending process has started, so that Close meets a strip still
 * being made.
 */
#include "core/seek_previews.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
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
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(PreviewKey, EachPartOfTheIdentityCounts) {
    // The key must be 16 lowercase hex digits and the same for the same three inputs.
    const std::string k = PreviewKey("/h/Mivra_1.mp4", 1000, 42);
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
    EXPECT_EQ(PreviewKey("/h/Mivra_1.mp4", 1000, 42), k) << "stable";
    // Each entry differs from k in one part only. The last two would collide if the parts were
    // simply joined as text: "/h/Mivra_1.mp41" + "0" + "0" and "/h/Mivra_1.mp4" + "10" + "0" both
    // give "/h/Mivra_1.mp4100". All six keys must therefore be distinct.
    const std::set<std::string> keys = {k, PreviewKey("/h/Mivra_2.mp4", 1000, 42),
                                        PreviewKey("/h/Mivra_1.mp4", 1001, 42), PreviewKey("/h/Mivra_1.mp4", 1000, 43),
                                        // The parts do not run together.
                                        PreviewKey("/h/Mivra_1.mp41", 0, 0), PreviewKey("/h/Mivra_1.mp4", 10, 0)};
    EXPECT_EQ(keys.size(), 6u);
}

TEST(PreviewArgs, KeyFramesAloneScaledToTheStripWidth) {
    // The order is compared exactly. -skip_frame nokey before -i makes FFmpeg decode key frames
    // only, which gives one picture per key frame. -vsync 0 keeps frames from being duplicated or
    // dropped, and scale=160:-2 gives width 160 with an even height that keeps the aspect ratio.
    EXPECT_THAT(previewArgs("in.mp4", "d/%d.jpg"),
                ElementsAre("-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-threads", "1", "-skip_frame",
                            "nokey", "-i", "in.mp4", "-map", "0:v:0", "-an", "-sn", "-vsync", "0", "-vf",
                            "scale=160:-2", "-q:v", "5", "-threads", "1", "d/%d.jpg"));
}

TEST(PreviewTimes, ReadBackAsWrittenAndNothingElse) {
    const std::vector<double> times = {0, 8.333, 16.667, 3600.5};
    // Each time is written with three decimals, and every line ends in a newline, including the
    // last.
    EXPECT_EQ(FormatPreviewTimes(times), "0.000\n8.333\n16.667\n3600.500\n");
    auto back = ParsePreviewTimes(FormatPreviewTimes(times));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, times);
    // Each of these must be refused: empty text, no final newline, a blank line, times that fall
    // or repeat, a negative value, non-numbers, trailing junk, NaN and infinity.
    for (const char* bad : {"", "1\n2", "1\n\n2\n", "2\n1\n", "1\n1\n", "-1\n", "x\n", "1x\n", "nan\n", "inf\n"}) {
        EXPECT_FALSE(ParsePreviewTimes(bad)) << bad;
    }
}

class PreviewStripTest : public ::testing::Test {
protected:
    PreviewStripTest() {
        // The ffmpeg file only has to exist; the starter passed to MakePreviewStrip never executes
        // it.
        ffmpeg = pathToUtf8(dir.path() / "ffmpeg");
        writeFile(utf8ToPath(ffmpeg), "#!");
        src = pathToUtf8(dir.path() / "Mivra_1.mp4");
        writeSource(50);
        // The cache folder is not created here; the tests expect strip making to create it.
        cache = dir.path() / "cache";
    }

    // 10 s at 25 fps with a key frame every `keyEvery` frames (0: no index
    // of key frames), shown after a two-frame delay the edit list hides.
    void writeSource(uint32_t keyEvery) {
        testing::FakeTrack v;
        v.samples = 250;
        // 250 samples at 25 fps with a key every 50 frames put key frames at samples 0, 50, 100,
        // 150 and 200. That gives times 0, 2, 4, 6 and 8 s. With keyEvery 125 the key frames fall
        // at samples 0 and 125, which gives 0 and 5 s.
        v.keyEvery = keyEvery;
        v.offsets = {1024};
        v.edits = {{10000, 1024}};
        writeFile(utf8ToPath(src), testing::fakeMp4(testing::fakeMoov(1000, 10000, {v})));
    }

    // FFmpeg as the strip sees it: writes `pictures` numbered files where the
    // pattern points and ends with `code`.
    platform::ProcessStarter starter() {
        return
            [this](const platform::Command& c, platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
                // The full argument list of each start is kept, so tests can count runs and
                // compare them with previewArgs.
                runs.push_back(c.args);
                // The last argument is the output pattern; its parent folder is where the pictures
                // go.
                const auto folder = utf8ToPath(c.args.back()).parent_path();
                // Files are numbered from 1, which is what FFmpeg's %d pattern produces.
                for (int n = 1; n <= pictures; ++n) writeFile(folder / (std::to_string(n) + ".jpg"), "jpeg");
                return std::unique_ptr<platform::Process>(new testing::ExitedProcess(code));
            };
    }

    Result<PreviewStrip> make(EditCancel* cancel = nullptr) {
        // A null cancel means the strip cannot be canceled.
        return MakePreviewStrip(provider, ffmpeg, src, cache, starter(), cancel);
    }

    // The cache's entries, by name.
    std::set<std::string> cached() {
        std::set<std::string> names;
        // This uses the error_code overload, so a cache folder that does not exist gives an empty
        // set instead of throwing.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cache, ec))
            names.insert(pathToUtf8(e.path().filename()));
        return names;
    }

    TempDir dir;
    const FFmpegProvider provider;
    std::string ffmpeg, src;
    std::filesystem::path cache;
    // Five pictures match the five key frames of the default 50-frame spacing, and exit code 0
    // means success.
    int pictures = 5, code = 0;
    std::vector<std::vector<std::string>> runs;
};

TEST_F(PreviewStripTest, AStripIsMadeOnceForAFileAndAnewWhenItChanges) {
    auto strip = make();
    ASSERT_TRUE(strip) << strip.error().text;
    EXPECT_THAT(strip->times, ElementsAre(0, 2, 4, 6, 8));
    ASSERT_EQ(runs.size(), 1u);
    // FFmpeg writes into a work folder named key + ".part". The next check shows that only the
    // final key folder is left.
    EXPECT_EQ(runs[0], previewArgs(src, pathToUtf8(cache / (strip->key + ".part") / "%d.jpg")));
    EXPECT_EQ(cached(), std::set<std::string>{strip->key});
    EXPECT_EQ(readFile(cache / strip->key / "times.txt"), "0.000\n2.000\n4.000\n6.000\n8.000\n");
    EXPECT_EQ(readFile(cache / strip->key / "5.jpg"), "jpeg");

    auto again = make();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key, strip->key);
    EXPECT_EQ(again->times, strip->times);
    // The second call reads times.txt back and starts no process.
    EXPECT_EQ(runs.size(), 1u) << "the cached strip is used";

    // The file replaced by another of other key frames.
    writeSource(125);
    // The write time is moved 5 s forward so the replaced file cannot look unchanged.
    std::filesystem::last_write_time(utf8ToPath(src),
                                     std::filesystem::last_write_time(utf8ToPath(src)) + std::chrono::seconds(5));
    // Two pictures match the two key frames at samples 0 and 125.
    pictures = 2;
    auto changed = make();
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_NE(changed->key, strip->key);
    EXPECT_THAT(changed->times, ElementsAre(0, 5));
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(PreviewStripTest, WhatCannotBeMadeLeavesNothingInTheCache) {
    struct Case {
        const char* what;
        uint32_t keyEvery;
        int pictures, code;
        std::string error;
        size_t runs;
    };
    // With keyEvery 0 the file has no key-frame index, so the failure comes before FFmpeg runs (0
    // runs). The other cases run FFmpeg once. A picture count either below or above the five key
    // frames is refused with the same error.
    const std::vector<Case> cases = {
        {"no index of key frames", 0, 5, 0, "no key-frame index", 0},
        {"FFmpeg fails", 50, 5, 1, "ffmpeg exited with 1", 1},
        {"fewer pictures than key frames", 50, 4, 0, "pictures other than the key frames", 1},
        {"more pictures than key frames", 50, 6, 0, "pictures other than the key frames", 1},
    };
    for (const Case& c : cases) {
        runs.clear();
        writeSource(c.keyEvery);
        pictures = c.pictures;
        code = c.code;
        auto strip = make();
        ASSERT_FALSE(strip) << c.what;
        EXPECT_EQ(strip.error().text, c.error) << c.what;
        EXPECT_EQ(runs.size(), c.runs) << c.what;
        // A failure leaves no folder at all, neither the final one nor the .part one.
        EXPECT_TRUE(cached().empty()) << c.what;
    }
    // Unparsable content fails, and a missing file fails with "cannot read".
    writeFile(utf8ToPath(src), "not a video");
    EXPECT_FALSE(make());
    std::filesystem::remove(utf8ToPath(src));
    EXPECT_EQ(make().error().text, "cannot read");
}

TEST_F(PreviewStripTest, ACanceledStripStartsNothing) {
    EditCancel cancel;
    // Canceling before the call must stop it before any process starts.
    cancel.Cancel();
    auto strip = make(&cancel);
    ASSERT_FALSE(strip);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(cached().empty());
}

TEST_F(PreviewStripTest, TheCacheOfARunGoesAtQuitWithTheStripBeingMade) {
    writeFile(cache / "0000000000000000" / "times.txt", "0.000\n");  // a crashed run's
    // Constructing the cache removes the whole cache folder, including the leftover folder written
    // above.
    PreviewCache previews(cache);
    EXPECT_FALSE(std::filesystem::exists(cache)) << "left over from before";
    ASSERT_TRUE(previews.Make(provider, ffmpeg, src, starter()));
    EXPECT_EQ(cached().size(), 1u);

    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    auto endless = [&](const platform::Command& c,
                       platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        // One picture is written before the process is reported as started, so the .part folder
        // exists when Close runs.
        writeFile(utf8ToPath(c.args.back()).parent_path() / "1.jpg", "jpeg");
        std::lock_guard lock(mu);
        started = true;
        cv.notify_all();
        return std::unique_ptr<platform::Process>(new testing::EndlessProcess);
    };
    writeSource(125);  // another file: a new strip
    Result<PreviewStrip> running = Error{"not run"};
    // Make blocks while the process never ends, so it runs on its own thread.
    std::thread task([&] { running = previews.Make(provider, ffmpeg, src, endless); });
    {
        std::unique_lock lock(mu);
        // This wait ensures Close happens while the strip is being made, not before.
        cv.wait(lock, [&] { return started; });
    }
    // Close must end the running Make with an error and remove the cache folder. After Close,
    // every Make fails with "canceled" and starts no process.
    previews.Close();
    task.join();
    EXPECT_FALSE(running);
    EXPECT_FALSE(std::filesystem::exists(cache));
    runs.clear();
    EXPECT_EQ(previews.Make(provider, ffmpeg, src, starter()).error().text, "canceled");
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(std::filesystem::exists(cache));

    // With an empty cache path, Make fails.
    PreviewCache none{std::filesystem::path()};
    EXPECT_FALSE(none.Make(provider, ffmpeg, src, starter()));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
