// Save all onto a disk that fills up part-way: a small file system of its
// own (mounting it needs the right to mount, else the test is skipped).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/file_ops.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A 256 KiB file system at `at`, unmounted again however the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        if (mount("mivra-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (error_.empty()) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& error() const { return error_; }

private:
    fs::path at_;
    std::string error_;
};

// Bytes that do not compress, so the archive outgrows the disk.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

TEST(ZipFilesOnAFullDisk, FailsAndLeavesTheEarlierArchiveAndNothingElse) {
    TempDir dir;
    const fs::path disk = dir.path() / "disk";
    SmallDisk mounted(disk);
    if (!mounted.error().empty()) GTEST_SKIP() << "cannot mount a small file system here: " << mounted.error();
    const fs::path a = dir.path() / "a.mp4", b = dir.path() / "b.mp4";
    writeFile(a, noise(100 * 1024));
    writeFile(b, noise(300 * 1024));
    writeFile(disk / "all.zip", "an earlier archive");

    EXPECT_FALSE(ZipFiles({a, b}, disk / "all.zip").ok());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk)) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("all.zip"));
    EXPECT_EQ(readFile(disk / "all.zip"), "an earlier archive");

    // With room for it the same archive is written.
    EXPECT_TRUE(ZipFiles({a}, disk / "all.zip").ok());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
