// The backend tests' main. Web windows are shown by a web host process
// started from the running executable, so this one serves as the host too.
#include <gtest/gtest.h>

#include "platform/backend.h"

int main(int argc, char** argv) {
    if (auto helper = mivra::platform::RunHelperMode(mivra::platform::ProgramArguments(argc, argv))) return *helper;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
