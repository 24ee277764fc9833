// The self-update on Windows (under Wine): the release signature through CNG,
// the restart helper's wait on a process handle, and the swap of an
// executable that is running.
#include "core/update.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/executable_format.h"
#include "platform/process.h"
#include "platform/update_system.h"
#include "support/release_signature_tests.h"
#include "support/temp_dir.h"

namespace mivra::testing {

namespace fs = std::filesystem;

fs::path fakeProgram() { return platform::ExecutablePath().parent_path() / "fake_ffmpeg.exe"; }

// A process of `program` held suspended, so it runs from its file until
// ended.
struct SuspendedProcess {
    PROCESS_INFORMATION info{};
    explicit SuspendedProcess(const fs::path& program) {
        std::wstring line = L"\"" + program.wstring() + L"\" --exit 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &info);
    }
    ~SuspendedProcess() {
        if (!info.hProcess) return;
        TerminateProcess(info.hProcess, 0);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    bool started() const { return info.hProcess != nullptr; }
};

TEST(RestartHelper, AProcessThatHasGoneIsNotWaitedFor) {
    DWORD pid = 0;
    {
        SuspendedProcess p(fakeProgram());
        ASSERT_TRUE(p.started());
        pid = p.info.dwProcessId;
    }
    Status s = platform::WaitForProcessExit(pid);
    EXPECT_TRUE(s.ok()) << s.error().text;
}

// How many handles refer to the process object behind `process`.
ULONG handlesTo(HANDLE process) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (!query || query(process, ObjectBasicInformation, &info, sizeof info, nullptr) != 0) return 0;
    return info.HandleCount;
}

// The process is ended only once the helper holds a handle to it, the one
// it waits on; a wait that returned at once would have let go of it (or never
// taken it) and come back while the process still ran.
TEST(RestartHelper, WaitsForARunningProcess) {
    SuspendedProcess p(fakeProgram());
    ASSERT_TRUE(p.started());
    const ULONG before = handlesTo(p.info.hProcess);
    ASSERT_GE(before, 1u) << "NtQueryObject tells the handle count";
    std::atomic<bool> ended{false}, returned{false}, returnedEarly{false};
    Status result;
    std::thread waiter([&] {
        result = platform::WaitForProcessExit(p.info.dwProcessId);
        returnedEarly = !ended;
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (handlesTo(p.info.hProcess) <= before && !returned && std::chrono::steady_clock::now() < deadline) Sleep(1);
    const bool heldIt = handlesTo(p.info.hProcess) > before;
    ended = true;
    TerminateProcess(p.info.hProcess, 0);
    waiter.join();
    EXPECT_TRUE(result.ok()) << result.error().text;
    EXPECT_TRUE(heldIt) << "never opened the process to wait on it";
    EXPECT_FALSE(returnedEarly) << "returned while the process still ran";
}

TEST(RestartHelper, StartingAMissingProgramFails) {
    TempDir dir;
    EXPECT_FALSE(platform::StartProgram(dir.path() / "missing.exe").ok());
    EXPECT_FALSE(platform::StartDetached(dir.path() / "missing.exe", {"--restart-after", "1", "x"}).ok());
    EXPECT_TRUE(platform::StartDetached(fakeProgram(), {"--exit", "0"}).ok());
}

TEST(UpdateSwap, ReplacesTheExecutableWhileItRuns) {
    TempDir dir;
    const fs::path exe = dir.path() / "app.exe", fresh = dir.path() / "app.exe.new", old = dir.path() / "app.exe.old";
    fs::copy_file(fakeProgram(), exe);
    writeFile(fresh, "the new build");
    {
        SuspendedProcess running(exe);
        ASSERT_TRUE(running.started());
        UpdateSystem s = platform::NativeUpdateSystem();
        s.currentExe = [exe] { return exe; };
        auto swapped = ReplaceRunningExe(s, fresh);
        ASSERT_TRUE(swapped.ok()) << swapped.error().text;
        EXPECT_EQ(*swapped, exe);
        EXPECT_EQ(readFile(exe), "the new build");
        EXPECT_EQ(readFile(old), readFile(fakeProgram()));
        EXPECT_FALSE(fs::exists(fresh));
    }
    UpdateSystem s = platform::NativeUpdateSystem();
    s.currentExe = [exe] { return exe; };
    CleanupStaleUpdateFiles(s);
    EXPECT_FALSE(fs::exists(old)) << "removed once the old build has ended";
    EXPECT_TRUE(fs::exists(exe));
}

// A program as MinGW links it passes for complete only when whole, wherever
// it was cut.
TEST(UpdateSwap, ALinkedProgramIsCompleteOnlyWhole) {
    const std::string image = readFile(fakeProgram());
    ASSERT_GT(image.size(), 8192u);
    EXPECT_TRUE(ExecutableImageComplete(image, ExecutableKind::Pe64X86Gui));
    for (size_t n : {size_t{4096}, image.size() / 2, image.size() - 1}) {
        EXPECT_FALSE(ExecutableImageComplete(image.substr(0, n), ExecutableKind::Pe64X86Gui)) << n;
    }
}

TEST(UpdateSwap, ThisPlatformTakesOnlyPe64GuiBuilds) {
    UpdateSystem s = platform::NativeUpdateSystem();
    EXPECT_EQ(s.executableKind, ExecutableKind::Pe64X86Gui);
    EXPECT_TRUE(s.verifyBuild) << "the Authenticode check";
    // The test programs are not signed, so nothing more is asked of a build.
    EXPECT_TRUE(s.verifyBuild(fakeProgram()).ok());
    EXPECT_EQ(s.baseUrl.rfind("https://", 0), 0u) << s.baseUrl;
    const fs::path exe = s.currentExe();
    EXPECT_TRUE(exe.is_absolute()) << exe;
    EXPECT_TRUE(fs::equivalent(exe, platform::ExecutablePath())) << exe;
}

}  // namespace mivra::testing
