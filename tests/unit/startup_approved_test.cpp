#include "core/startup_approved.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

// Values as the shell writes them when the user switches a start-up entry
// off and on again, and what is not such a value.
TEST(StartupApproved, OnlyAnOddFirstByteOfABinaryValueSwitchesTheEntryOff) {
    constexpr uint32_t binary = 3, dword = 4, string = 1;
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
        bool off;
    };
    const Case cases[] = {
        {"switched off, with the time", binary, {0x03, 0, 0, 0, 0x10, 0x6b, 0x2e, 0x1c, 0x8a, 0x51, 0xd9, 0x01}, true},
        {"switched off, older form", binary, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"switched off, other build", binary, {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"switched on again", binary, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"on, other build", binary, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"empty", binary, {}, false},
        {"not binary", dword, {0x03, 0, 0, 0}, false},
        {"a string", string, {'3', 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(StartupApprovedSwitchedOff(c.type, c.data), c.off) << c.name;
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
