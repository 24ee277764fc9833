// The shared replace-in-one-step cases against this backend.
#include <windows.h>

#include <chrono>
#include <vector>

#include "platform/win32/win32_backend.h"
#include "support/file_replace_tests.h"
#include "support/temp_dir.h"

namespace mivra::testing {
namespace MIVRA_UNITY_ID {

using std::chrono::milliseconds;

// The file opened the way an indexer or a scanner may open it: reading,
// without letting it be deleted or renamed meanwhile.
class HeldFile {
public:
    // Sharing only reads means any open for writing or deleting fails while this handle is open,
    // which blocks MoveFileExW on either the source or the target; if CreateFileW fails, h_ holds
    // INVALID_HANDLE_VALUE and held() reports false.
    explicit HeldFile(const std::filesystem::path& path)
        : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }
    // h_ is reset after closing so the destructor does not close a handle the test has already
    // released.
    void release() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

// The muxed recording takes the place of the silent one while the
// thumbnailer still reads the latter: the replace waits for it.
TEST(ReplaceWhileHeld, WaitsForTheOtherProgramToLetGo) {
    // Both sides are tried, since holding either the file replaced or the new file stands in the
    // way of the move.
    for (bool holdTarget : {true, false}) {
        SCOPED_TRACE(holdTarget ? "the file replaced is held" : "the new file is held");
        TempDir dir;
        const auto from = dir.path() / "Mivra_x.mp4.mux.mp4", to = dir.path() / "Mivra_x.mp4";
        writeFile(from, "muxed");
        writeFile(to, "silent");
        HeldFile holder(holdTarget ? to : from);
        ASSERT_TRUE(holder.held());
        std::vector<milliseconds> pauses;
        // The callback is called in place of each wait with its length; here it never sleeps and
        // lets go of the file on the third pause, so the attempt after it succeeds.
        Status s = platform::win32::moveFileRetrying(from.wstring(), to.wstring(), [&](milliseconds pause) {
            pauses.push_back(pause);
            if (pauses.size() == 3) holder.release();
        });
        ASSERT_TRUE(s.ok()) << s.error().text;
        // Exactly three pauses shows the retrying stops as soon as a move succeeds.
        EXPECT_EQ(pauses.size(), 3u) << "tried again until the other let go, and no longer";
        EXPECT_EQ(readFile(to), "muxed");
        EXPECT_FALSE(std::filesystem::exists(from));
    }
}

TEST(ReplaceWhileHeld, GivesUpAfterAboutTwoSecondsAndLeavesBothFiles) {
    TempDir dir;
    const auto from = dir.path() / "new", to = dir.path() / "old";
    writeFile(from, "new");
    writeFile(to, "old");
    HeldFile holder(to);
    ASSERT_TRUE(holder.held());
    milliseconds waited{0};
    Status s =
        platform::win32::moveFileRetrying(from.wstring(), to.wstring(), [&](milliseconds pause) { waited += pause; });
    ASSERT_FALSE(s.ok());
    // rfind at position 0 checks that the error text begins with "MoveFileExW: ".
    EXPECT_EQ(s.error().text.rfind("MoveFileExW: ", 0), 0u) << s.error().text;
    // The summed pauses must lie between 1500 and 2500 ms, leaving room in how the schedule splits
    // its roughly two seconds.
    EXPECT_GE(waited, milliseconds(1500));
    EXPECT_LE(waited, milliseconds(2500));
    holder.release();
    // A move that failed leaves the source in place and the target untouched.
    EXPECT_EQ(readFile(from), "new") << "nothing is lost";
    EXPECT_EQ(readFile(to), "old");
}

TEST(ReplaceWhileHeld, OtherFailuresAreReportedAtOnce) {
    TempDir dir;
    int pauses = 0;
    // A missing source gives a not-found error, which is not counted as held, so the move fails
    // without a single pause.
    Status s = platform::win32::moveFileRetrying((dir.path() / "missing").wstring(), (dir.path() / "x").wstring(),
                                                 [&](milliseconds) { ++pauses; });
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(pauses, 0);
    // heldByAnotherProgram is what decides on retrying: sharing violations and denied access are
    // retried, errors for a missing file or path are not.
    EXPECT_TRUE(platform::win32::heldByAnotherProgram(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(platform::win32::heldByAnotherProgram(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(platform::win32::heldByAnotherProgram(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::win32::heldByAnotherProgram(ERROR_PATH_NOT_FOUND));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::testing
