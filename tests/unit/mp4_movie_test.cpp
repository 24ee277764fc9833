/*
 * Builds movie boxes with the mp4_builder helpers and checks ParseMovie and ReadMovieBox.
 * ParseMovie reads a movie box into tracks with handler, timescale, sample count, edit list and
 * key-frame times in seconds on the timeline that the edit list presents. Damaged boxes are all
 * refused with one error text. ReadMovieBox finds the movie box in a file, whether it sits before
 * or after the media data.
 */
#include "core/mp4_movie.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mp4_builder.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using testing::fakeMoov;
using testing::FakeTrack;
using ::testing::Pointwise;

TEST(ParseMovie, KeyFramesLandOnTheTimeLineTheEditListShows) {
    struct Case {
        const char* what;
        FakeTrack track;
        std::vector<double> keys;
        bool reorders;
    };
    // With 150 samples and a key frame every 50, there are three key frames. At 25 fps, sample 50
    // is at 2 s and sample 100 at 4 s, hence the expected {0, 2, 4}.
    FakeTrack reordered;  // 25 fps, shown two frames after decoding, the edit hides that delay
    reordered.samples = 150;
    reordered.keyEvery = 50;
    reordered.offsets = {1024, 2560, 0, 512, 1536};
    reordered.edits = {{6000, 1024}};
    FakeTrack plain = reordered;  // no composition offsets, no edit list
    plain.offsets = {};
    plain.edits = {};
    // At 25 fps, four samples that are all key frames fall at 0, 0.04, 0.08 and 0.12 s.
    FakeTrack intra = plain;  // no sync sample table: every sample is a key frame
    intra.samples = 4;
    intra.keyEvery = 0;
    FakeTrack wide = reordered;
    wide.version1 = true;
    const std::vector<Case> cases = {
        {"reordered with an edit", reordered, {0, 2, 4}, true},
        {"plain", plain, {0, 2, 4}, false},
        {"all key frames", intra, {0, 0.04, 0.08, 0.12}, false},
        {"64-bit headers", wide, {0, 2, 4}, true},
    };
    for (const Case& c : cases) {
        // A movie timescale of 1000 with a duration of 6000 is 6.0 seconds.
        auto movie = ParseMovie(fakeMoov(1000, 6000, {c.track}, c.track.version1));
        ASSERT_TRUE(movie) << c.what;
        EXPECT_DOUBLE_EQ(movie->Seconds(), 6.0) << c.what;
        ASSERT_EQ(movie->tracks.size(), 1u) << c.what;
        const Mp4Track& t = movie->tracks[0];
        EXPECT_EQ(t.handler, "vide");
        EXPECT_EQ(t.samples, c.track.samples) << c.what;
        EXPECT_THAT(t.keyTimes, Pointwise(DoubleNear(1e-9), c.keys)) << c.what;
        EXPECT_EQ(t.reorders, c.reorders) << c.what;
        // A sync sample table is present exactly when the fake track has a key-frame interval, so
        // the all-key-frames track has none.
        EXPECT_EQ(t.syncTable, c.track.keyEvery != 0) << c.what;
        EXPECT_EQ(t.edits.size(), c.track.edits.size()) << c.what;
    }
}

TEST(ParseMovie, FindsTracksByHandlerAndReadsEditEntries) {
    FakeTrack video, sound;
    // In the MP4 edit list a media time of -1 marks an empty edit. A rate of 0x20000 is 2.0 in
    // 16.16 fixed point, and the parser must keep it as it is.
    video.edits = {{3000, -1}, {5000, 1024, 0x20000}};
    sound.handler = "soun";
    sound.timescale = 44100;
    sound.delta = 1024;
    sound.edits = {{5000, 1024}};
    auto movie = ParseMovie(fakeMoov(1000, 5000, {video, sound}));
    ASSERT_TRUE(movie);
    ASSERT_NE(movie->Find("soun"), nullptr);
    EXPECT_EQ(movie->Find("soun")->timescale, 44100u);
    EXPECT_EQ(movie->Find("text"), nullptr);
    const auto& e = movie->Find("vide")->edits;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].mediaTime, -1);
    EXPECT_EQ(e[1].duration, 5000u);
    EXPECT_EQ(e[1].rate, 0x20000);
}

TEST(ParseMovie, DamagedIndexesAreRefused) {
    const std::string good = fakeMoov(1000, 4000, {FakeTrack{}});
    std::string countTooLarge = good;
    // The stts entry count says more runs than the box holds.
    const size_t stts = countTooLarge.find("stts");
    // find gives the position of the "stts" type. Skipping that type and the 4 version/flags bytes
    // lands on the entry count, which is overwritten with 1000 as 4 big-endian bytes.
    countTooLarge.replace(stts + 8, 4, testing::be(1000, 4));
    std::string shortBox = good;
    // Dropping the last 3 bytes leaves box sizes that claim more bytes than remain.
    shortBox.resize(good.size() - 3);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not a movie box", testing::box("free", "abc")},
        {"no movie header", testing::box("moov", "")},
        {"cut short", shortBox},
        {"table count past its box", countTooLarge},
        {"a box size smaller than its header", testing::be(4, 4) + "moov"},
        {"a time scale of zero", fakeMoov(0, 4000, {})},
    };
    for (const auto& [what, bytes] : cases) {
        auto movie = ParseMovie(bytes);
        ASSERT_FALSE(movie) << what;
        // Every kind of damage must give the same error text.
        EXPECT_EQ(movie.error().text, "not an MP4 movie") << what;
    }
}

TEST(MovieBoxFile, IsFoundBeforeOrAfterTheData) {
    testing::TempDir dir;
    FakeTrack video;
    video.edits = {{4000, 0}};
    const std::string moov = fakeMoov(1000, 4000, {video});
    for (bool first : {true, false}) {
        const auto file = dir.path() / "a.mp4";
        // The movie box is written either before or after the media data. ReadMovieBox must return
        // the box's bytes together with its offset in the file, and the slice check confirms that
        // offset.
        const std::string bytes = testing::fakeMp4(moov, first);
        testing::writeFile(file, bytes);
        auto box = ReadMovieBox(file);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->bytes, moov);
        EXPECT_EQ(bytes.substr(box->offset, moov.size()), moov);
    }
    testing::writeFile(dir.path() / "none.mp4", testing::box("ftyp", "isom") + testing::box("mdat", "xx"));
    // A file with no movie box and a file that does not exist give different errors.
    EXPECT_EQ(ReadMovieBox(dir.path() / "none.mp4").error().text, "no movie box");
    EXPECT_EQ(ReadMovieBox(dir.path() / "missing.mp4").error().text, "cannot read");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
