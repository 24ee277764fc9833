/*
 * Tests where captures are saved. HistoryDir turns a root into a Mivra folder under Documents and
 * creates it, and HistoryRoot picks that Documents folder from a home path or from a folder the
 * system names. Timestamp formats a moment as local time, and NewHistoryPath and NewEditPath
 * combine these into a file name in that folder. Each test works in its own TempDir, so files
 * written earlier in a test are what later calls in it see.
 */
#include "core/history.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::TempDir;

// The moment that is the given local calendar time, plus some nanoseconds.
TimePoint localTime(int year, int month, int day, int hour, int minute, int second, int64_t nanos = 0) {
    // tm_isdst = -1 lets mktime decide whether daylight saving applies, so the result is the given
    // wall-clock time in the local zone.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // from_time_t works in whole seconds, so the nanoseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::nanoseconds(nanos);
}

TEST(HistoryDir, IsDocumentsMivraUnderHomeAndIsCreated) {
    TempDir home;
    Result<fs::path> dir = HistoryDir(home.path());
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    EXPECT_EQ(*dir, home.path() / "Documents" / "Mivra");
    EXPECT_TRUE(fs::is_directory(*dir));
    // Asking when the folder already exists must succeed as well.
    EXPECT_TRUE(HistoryDir(home.path()).ok()) << "asking again for an existing folder";
}

// Windows names the user's Documents folder, which a cloud client or a
// folder redirection may have moved away from the profile.
TEST(HistoryDir, IsMivraInTheDocumentsFolderWhenTheSystemNamesOne) {
    TempDir home, elsewhere;
    const fs::path documents = elsewhere.path() / "OneDrive" / "Documents";
    Result<fs::path> dir = HistoryDir(HistoryRoot(home.path(), documents));
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    EXPECT_EQ(*dir, documents / "Mivra");
    EXPECT_TRUE(fs::is_directory(*dir));
    // When the system names a Documents folder, nothing is created under the home profile.
    EXPECT_FALSE(fs::exists(home.path() / "Documents"));
    Result<fs::path> shot = NewHistoryPath(HistoryRoot(std::nullopt, documents), "png", localTime(2026, 2, 1, 9, 7, 3));
    ASSERT_TRUE(shot.ok()) << shot.error().text;
    EXPECT_EQ(*shot, documents / "Mivra" / "Mivra_2026-02-01_09-07-03.png") << "no profile needed";
    Result<fs::path> fallback = HistoryDir(HistoryRoot(home.path(), fs::path()));
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(*fallback, home.path() / "Documents" / "Mivra") << "an empty name counts as none";
}

TEST(HistoryDir, FailsWithoutAUsableHome) {
    TempDir tmp;
    // A regular file is written so it can be passed where a home folder is expected; HistoryDir
    // must refuse it.
    testing::writeFile(tmp.path() / "file", "x");
    EXPECT_FALSE(HistoryDir(std::nullopt).ok());
    EXPECT_FALSE(HistoryDir(fs::path()).ok());
    EXPECT_FALSE(HistoryDir(tmp.path() / "file").ok()) << "home is a file";
    // With no home at all, the path builders fail rather than pick some other folder.
    EXPECT_FALSE(NewHistoryPath(std::nullopt, "png").ok());
    EXPECT_FALSE(NewEditPath(std::nullopt).ok());
}

TEST(Timestamp, IsLocalTimeWithEveryFieldPadded) {
    struct Case {
        TimePoint when;
        const char* text;
    };
    // Every field is zero-padded, and the nanoseconds are dropped, not rounded. 23:59:59 plus
    // 999,999,999 ns still prints 59 seconds and stays in the same day.
    const Case cases[] = {
        {localTime(2025, 3, 3, 14, 5, 9), "2025-03-03_14-05-09"},
        {localTime(2026, 2, 1, 9, 7, 3), "2026-02-01_09-07-03"},
        {localTime(2024, 12, 31, 23, 59, 59, 999'999'999), "2024-12-31_23-59-59"},
        {localTime(2030, 1, 1, 0, 0, 0), "2030-01-01_00-00-00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Timestamp(c.when), c.text);
}

TEST(Timestamp, OfNowHasTheFixedShape) {
    std::string t = Timestamp();
    // The current time must print as YYYY-MM-DD_HH-MM-SS: 19 characters, with dashes at indexes 4,
    // 7, 13 and 16 and an underscore at 10.
    ASSERT_EQ(t.size(), 19u) << t;
    for (size_t i : {4, 7, 13, 16}) EXPECT_EQ(t[i], '-') << t;
    EXPECT_EQ(t[10], '_') << t;
}

TEST(NewHistoryPath, NamesAFileInTheHistoryFolderWithoutCreatingIt) {
    TempDir home;
    Result<fs::path> p = NewHistoryPath(home.path(), "png", localTime(2026, 2, 1, 9, 7, 3));
    ASSERT_TRUE(p.ok()) << p.error().text;
    // The name is Mivra_, then the Timestamp, then a dot and the extension given.
    EXPECT_EQ(*p, home.path() / "Documents" / "Mivra" / "Mivra_2026-02-01_09-07-03.png");
    EXPECT_FALSE(fs::exists(*p));
    Result<fs::path> video = NewHistoryPath(home.path(), "mp4", localTime(2026, 2, 1, 9, 7, 3));
    ASSERT_TRUE(video.ok());
    EXPECT_EQ(video->filename(), "Mivra_2026-02-01_09-07-03.mp4");
}

TEST(NewHistoryPath, ASecondCaptureInTheSameSecondGetsItsOwnName) {
    TempDir home;
    const TimePoint when = localTime(2025, 3, 3, 14, 5, 9);
    const char* expected[] = {"Mivra_2025-03-03_14-05-09.png", "Mivra_2025-03-03_14-05-09_2.png",
                              "Mivra_2025-03-03_14-05-09_3.png"};
    // Each name is written to disk before the next call. A taken name therefore pushes the next
    // one to _2, then _3, while the first, free name gets no suffix.
    for (const char* name : expected) {
        Result<fs::path> p = NewHistoryPath(home.path(), "png", when);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->filename(), name);
        testing::writeFile(*p, "taken");
    }
    // A name is taken only if the whole file name matches, so a different extension starts again
    // without a suffix.
    Result<fs::path> other = NewHistoryPath(home.path(), "mp4", when);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->filename(), "Mivra_2025-03-03_14-05-09.mp4") << "another extension is another name";
}

TEST(NewEditPath, AppendsTheNanosecondsWithinTheMillisecondUnpadded) {
    struct Case {
        int64_t nanos;
        const char* name;
    };
    // The suffix is the nanoseconds modulo one million, unpadded. 123,456,789 ns is 123 ms and
    // 456,789 ns, giving _456789; 42 gives _42, not _000042.
    const Case cases[] = {
        {42, "Mivra_2025-03-03_14-05-09_42.mp4"},
        {0, "Mivra_2025-03-03_14-05-09_0.mp4"},
        {999'999, "Mivra_2025-03-03_14-05-09_999999.mp4"},
        {123'456'789, "Mivra_2025-03-03_14-05-09_456789.mp4"},
    };
    TempDir home;
    for (const Case& c : cases) {
        // No file is written between calls, so each name is checked only against its expected
        // text. Edit paths end in .mp4 here and land in the same folder as captures.
        Result<fs::path> p = NewEditPath(home.path(), localTime(2025, 3, 3, 14, 5, 9, c.nanos));
        ASSERT_TRUE(p.ok()) << p.error().text;
        EXPECT_EQ(p->parent_path(), home.path() / "Documents" / "Mivra");
        EXPECT_EQ(pathToUtf8(p->filename()), c.name);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
