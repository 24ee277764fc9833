// Child processes of the Windows backend, against a stand-in for FFmpeg
// built beside this test program: the shared contract, then how a child is
// started on Windows and the capture that the recorder runs.
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/ffmpeg_log.h"
#include "core/grab_input.h"
#include "core/recorder.h"
#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"

namespace mivra::testing {

// Builds the path of the fake program beside this executable and passes it on as UTF-8, as
// commands carry their program.
inline std::string fakeFfmpeg() {
    return platform::win32::toUtf8((platform::ExecutablePath().parent_path() / "fake_ffmpeg.exe").native());
}

// These commands on the fake program are defined before support/process_tests.h, which is included
// next.
class ProcessPlatform {
protected:
    static platform::Command echoArguments(std::vector<std::string> args) {
        // The flag goes first and the caller's arguments follow it.
        args.insert(args.begin(), "--echo");
        return {fakeFfmpeg(), std::move(args)};
    }
    static platform::Command copyInput() { return {fakeFfmpeg(), {"--cat"}}; }
    static platform::Command exitWith(int code) { return {fakeFfmpeg(), {"--exit", std::to_string(code)}}; }
    static platform::Command flood(size_t bytes) { return {fakeFfmpeg(), {"--flood", std::to_string(bytes)}}; }
};

}  // namespace mivra::testing

#include "support/process_tests.h"

namespace mivra::platform {
namespace MIVRA_UNITY_ID {

using mivra::testing::fakeFfmpeg;
using mivra::testing::startChild;
using mivra::testing::StreamSink;
using ::testing::HasSubstr;

// Paths as the program passes them around: UTF-8 text.
std::string utf8(const std::filesystem::path& p) { return win32::toUtf8(p.native()); }
std::filesystem::path fromUtf8(const std::string& s) { return win32::toUtf16(s); }

TEST(Win32Process, StartsHiddenWithNullDevicesForUnconnectedStreams) {
    StreamSink out;
    // Only stdout gets a handler, so only stdout is a pipe. The fake reports stdin and stderr as
    // character devices, and the input it read as 0 bytes.
    auto p = startChild({fakeFfmpeg(), {"--report"}}, {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    const std::string report = out.get();
    EXPECT_THAT(report, HasSubstr("console=0\n"));
    EXPECT_THAT(report, HasSubstr("flags=" + std::to_string(STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES) + "\n"));
    EXPECT_THAT(report, HasSubstr("show=" + std::to_string(SW_HIDE) + "\n"));
    EXPECT_THAT(report, HasSubstr("stdin=char\n"));
    EXPECT_THAT(report, HasSubstr("stdout=pipe\n"));
    EXPECT_THAT(report, HasSubstr("stderr=char\n"));
    EXPECT_THAT(report, HasSubstr("input=0\n"));  // the null device reads as empty
}

TEST(Win32Process, OnlyTheChildsOwnStreamsAreInherited) {
    // An inheritable event is created and its handle number passed to the child. The child
    // reporting inherited=0 shows that only its own streams were passed on.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    StreamSink out;
    auto p = startChild({fakeFfmpeg(), {"--report", std::to_string(reinterpret_cast<uintptr_t>(event))}},
                        {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    // Three bytes are written and stdin is closed so the child sees the end of its input, which
    // gives input=3.
    EXPECT_TRUE(p->WriteStdin("abc"));
    p->CloseStdin();
    EXPECT_EQ(p->Wait(), 0);
    CloseHandle(event);
    EXPECT_THAT(out.get(), HasSubstr("stdin=pipe\n"));
    EXPECT_THAT(out.get(), HasSubstr("input=3\n"));
    EXPECT_THAT(out.get(), HasSubstr("inherited=0\n"));
}

TEST(Win32Process, CaptureStopsOnQAndFinishesItsFile) {
    mivra::testing::TempDir dir;
    // The non-ASCII file name checks that UTF-8 paths reach the child intact.
    const std::string outPath = utf8(dir.path() / L"Mivra_\u00fc.mp4");
    auto log = std::make_shared<ffmpegLog>();
    StreamSink err;
    // stderr is both collected for the text check and fed to ffmpegLog, from which videoStart is
    // later parsed.
    auto p = startChild({fakeFfmpeg(), {"-y", outPath}}, {.stdinPipe = true, .onStderr = [&](std::string_view b) {
                                                              err.fn()(b);
                                                              log->Write(b);
                                                          }});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WriteStdin("q"));
    p->CloseStdin();
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_THAT(err.get(), HasSubstr("[q] command received"));
    // The fake writes its arguments, one per line, to the output file.
    EXPECT_EQ(mivra::testing::readFile(fromUtf8(outPath)), "-y\n" + outPath + "\n");
    auto startTime = log->videoStart();
    ASSERT_TRUE(startTime.has_value());
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *startTime), std::chrono::seconds(5));
}

TEST(Win32Process, ProgramsThatCannotRunAreErrors) {
    mivra::testing::TempDir dir;
    const auto batch = dir.path() / "ffmpeg.bat";
    mivra::testing::writeFile(batch, "@echo off\r\n");
    // A bare unknown name, a missing absolute path, a batch file, an extensionless path and an
    // empty string must each fail to start.
    for (const std::string& program : {std::string("mivra-no-such-program"), std::string("C:\\nonexistent\\ffmpeg.exe"),
                                       utf8(batch), utf8(dir.path() / "ffmpeg"), std::string()}) {
        auto p = StartProcess({program, {}}, {});
        EXPECT_FALSE(p.ok()) << program;
    }
}

TEST(Win32Process, SearchPathFindsExecutablesWithTheirExtension) {
    const std::string fake = fakeFfmpeg();
    const std::wstring saved = win32::environmentVariable(L"PATH");
    const std::wstring dir = ExecutablePath().parent_path().wstring();
    // The first PATH entry is missing and the second is quoted. The lookup must skip the first and
    // strip the quotes from the second.
    SetEnvironmentVariableW(L"PATH", (L"C:\\nonexistent;\"" + dir + L"\"").c_str());
    const std::string found = FindOnSearchPath("fake_ffmpeg");
    const std::string foundWithExt = FindOnSearchPath("fake_ffmpeg.exe");
    // PATH is restored before any assertion, so a failure cannot leave it changed for later tests.
    SetEnvironmentVariableW(L"PATH", saved.c_str());
    EXPECT_TRUE(std::filesystem::equivalent(fromUtf8(found), fromUtf8(fake))) << found;
    EXPECT_TRUE(std::filesystem::equivalent(fromUtf8(foundWithExt), fromUtf8(fake)));
    EXPECT_EQ(FindOnSearchPath("mivra-no-such-program"), "");
    // An existing full path comes back as is, and without ".exe" it gains the extension.
    EXPECT_EQ(FindOnSearchPath(fake), fake);
    EXPECT_EQ(FindOnSearchPath(fake.substr(0, fake.size() - 4)), fake);
}

TEST(Win32Process, RecorderRunsTheCaptureWithTheDesktopInput) {
    mivra::testing::TempDir dir;
    const std::string outPath = utf8(dir.path() / "Mivra_rec.mp4");
    Recorder recorder(StartProcess, gdigrabInput);
    Settings s;
    s.FFmpegPath = fakeFfmpeg();
    ASSERT_TRUE(recorder.Start(rectXYWH(10, 20, 321, 241), outPath, s).ok());
    EXPECT_TRUE(recorder.IsRunning());
    ASSERT_TRUE(recorder.Stop().ok());
    EXPECT_FALSE(recorder.IsRunning());
    // The fake recorded its arguments in the output file, so the file must equal recordingArgs for
    // the same rectangle, path and settings, one argument per line.
    auto args = recordingArgs(rectXYWH(10, 20, 321, 241), outPath, s, gdigrabInput);
    ASSERT_TRUE(args.ok());
    std::string want;
    for (const std::string& a : *args) want += a + "\n";
    EXPECT_EQ(mivra::testing::readFile(fromUtf8(outPath)), want);
}

TEST(Win32Process, ExecutablePathIsThisTestProgram) { EXPECT_EQ(ExecutablePath().filename(), "backend_tests.exe"); }

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform
