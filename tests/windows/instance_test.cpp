#include <gtest/gtest.h>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

// The mutex is per logon session, so inside one process a second call stands
// for a second instance.
TEST(SingleInstance, OnlyOneMarkerAtATimeAndTheNameIsFreedWithIt) {
    auto backend = platform::NativeBackend();
    auto first = backend->PrepareSingleInstance();
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_NE(*first, nullptr);

    auto second = backend->PrepareSingleInstance();
    ASSERT_TRUE(second) << "another instance is not an error: " << second.error().text;
    EXPECT_EQ(*second, nullptr);

    first->reset();
    auto third = backend->PrepareSingleInstance();
    ASSERT_TRUE(third) << third.error().text;
    EXPECT_NE(*third, nullptr) << "the first marker did not close its handle";
}

TEST(SingleInstance, MutexHasTheSessionWideName) {
    auto backend = platform::NativeBackend();
    auto marker = backend->PrepareSingleInstance();
    ASSERT_TRUE(marker && *marker);
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Mivra.SingleInstance");
    EXPECT_NE(other, nullptr);
    if (other) CloseHandle(other);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
