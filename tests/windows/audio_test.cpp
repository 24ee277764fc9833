// Core Audio under Wine, which has no sound endpoint on the build machines.
// <windows.h> comes first: the tool-help header builds on it.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"

namespace mivra::platform::win32 {
namespace MIVRA_UNITY_ID {

int threadsOfThisProcess() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    }
    CloseHandle(snap);
    return n;
}

TEST(WasapiAudio, WithoutEndpointsCapturesFailAndListsAreEmpty) {
    auto audio = newWasapiAudioSystem();
    if (!audio->AudioOutputDevices().empty()) GTEST_SKIP() << "this Wine reaches a sound server";
    EXPECT_TRUE(audio->AudioInputDevices().empty());

    mivra::testing::TempDir dir;
    // The first start loads the sound stack, whose own threads may stay.
    const std::string warm = (dir.path() / "warm.pcm").string();
    ASSERT_FALSE(audio->StartAudioCapture("", true, warm).ok());
    const int before = threadsOfThisProcess();
    for (bool loopback : {true, false}) {
        auto cap = audio->StartAudioCapture(loopback ? "" : "{0.0.1.00000000}.{gone}", loopback,
                                            (dir.path() / "x.pcm").string());
        ASSERT_FALSE(cap.ok());
        // The step at which Wine gives up: without a driver it has no endpoint.
        EXPECT_THAT(cap.error().text, ::testing::AnyOf(::testing::StartsWith("no audio endpoint: 0x"),
                                                       ::testing::StartsWith("CoCreateInstance: 0x"),
                                                       ::testing::StartsWith("IAudioClient: 0x"),
                                                       ::testing::StartsWith("GetMixFormat: 0x"),
                                                       ::testing::StartsWith("IAudioClient.Initialize: 0x")));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.pcm"));
    }
    // Each capture's thread has ended by the time its start failed.
    EXPECT_EQ(threadsOfThisProcess(), before);
}

// What a capture makes of the failures and flags Core Audio reports.
TEST(WasapiAudio, ALostEndpointIsOpenedAgainAndOtherFailuresAreNot) {
    struct Case {
        const char* name;
        uint32_t hr;
        bool lost;
    };
    const Case cases[] = {
        {"AUDCLNT_E_DEVICE_INVALIDATED", 0x88890004, true},
        {"AUDCLNT_E_SERVICE_NOT_RUNNING", 0x88890010, true},
        {"AUDCLNT_E_RESOURCES_INVALIDATED", 0x88890026, true},
        {"AUDCLNT_S_BUFFER_EMPTY (no packet yet)", 0x08890001, false},
        {"AUDCLNT_E_BUFFER_ERROR", 0x88890018, false},
        {"E_POINTER", 0x80004003, false},
        {"S_OK", 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(audioStreamLost(static_cast<HRESULT>(c.hr)), c.lost) << c.name;
}

TEST(WasapiAudio, APacketWithAWrongTimeIsDatedNow) {
    EXPECT_EQ(packetClockTime(123'456'789, 0), 123'456'789);
    EXPECT_EQ(packetClockTime(123'456'789, 0x2), 123'456'789) << "silent";
    EXPECT_EQ(packetClockTime(123'456'789, 0x4), 0) << "AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR";
    EXPECT_EQ(packetClockTime(123'456'789, 0x1 | 0x4), 0) << "with a discontinuity";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::win32
