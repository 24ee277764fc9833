#include "core/unique_resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

// Records which descriptors were closed, in order, in the log it points to.
struct CloseInto {
    std::vector<int>* log = nullptr;
    void operator()(int fd) const { log->push_back(fd); }
};
using Fd = UniqueResource<int, CloseInto, -1>;

TEST(UniqueResource, EveryOwnedHandleIsClosedExactlyOnce) {
    std::vector<int> closed;
    {
        Fd a(3, CloseInto{&closed});
        Fd b(std::move(a));  // moved: only b closes 3
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 3);
        Fd c(4, CloseInto{&closed});
        c = std::move(b);  // 4 is closed at once, 3 moves on
        EXPECT_THAT(closed, ::testing::ElementsAre(4));
        c = std::move(c);  // self-move keeps 3 open
        EXPECT_EQ(c.get(), 3);
        Fd d(5, CloseInto{&closed});
        d.reset(6);
        Fd e(7, CloseInto{&closed});
        EXPECT_EQ(e.release(), 7);  // handed over: never closed here
        EXPECT_EQ(e.get(), -1);
    }
    EXPECT_THAT(closed, ::testing::ElementsAre(4, 5, 6, 3));
}

TEST(UniqueResource, TheInvalidValueIsNeverClosed) {
    std::vector<int> closed;
    {
        Fd none(-1, CloseInto{&closed});
        EXPECT_FALSE(none);
        none.reset();
        Fd zero(0, CloseInto{&closed});  // 0 is a real descriptor
        EXPECT_TRUE(zero);
    }
    EXPECT_THAT(closed, ::testing::ElementsAre(0));
}

TEST(UniqueResource, AStatelessDeleterTakesNoRoom) {
    struct Free {
        void operator()(void*) const {}
    };
    EXPECT_EQ(sizeof(UniqueResource<void*, Free>), sizeof(void*));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
