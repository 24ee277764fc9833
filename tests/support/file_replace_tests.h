// Putting a finished file in another one's place, the same on every backend;
// each backend's test program includes this once.
#pragma once

#include <gtest/gtest.h>

#include "core/utf8_path.h"
#include "platform/file_replace.h"
#include "support/temp_dir.h"

namespace mivra::platform {
namespace {

using mivra::testing::readFile;
using mivra::testing::writeFile;

TEST(ReplaceFileAtomically, PutsTheNewFileInTheOldOnesPlace) {
    mivra::testing::TempDir dir;
    const auto to = dir.path() / utf8ToPath("Mivra_\xd0\xb6.mp4");
    const auto from = dir.path() / utf8ToPath("Mivra_\xd0\xb6.mp4.mux.mp4");
    writeFile(to, "silent");
    writeFile(from, "muxed");
    ASSERT_TRUE(ReplaceFileAtomically(pathToUtf8(from), pathToUtf8(to)).ok());
    EXPECT_EQ(readFile(to), "muxed");
    EXPECT_FALSE(std::filesystem::exists(from));
    // Nothing to move: the recording stays as it is.
    EXPECT_FALSE(ReplaceFileAtomically(pathToUtf8(from), pathToUtf8(to)).ok());
    EXPECT_EQ(readFile(to), "muxed");
}

}  // namespace
}  // namespace mivra::platform
