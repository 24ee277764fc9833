// Child processes of the Linux backend, with real programs: the shared
// contract with the system's own tools as the helper child, then what only
// POSIX has (signals, inherited descriptors, the search path).
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace mivra::testing {

class ProcessPlatform {
protected:
    static platform::Command echoArguments(std::vector<std::string> args) {
        // Each argument is printed and then followed by a NUL byte, because printf reuses the
        // format for each argument. For {"a b", "c"} the output is "a b\0c\0", so it splits back
        // into the exact arguments even when they contain spaces or newlines.
        args.insert(args.begin(), "%s\\0");
        return {"printf", std::move(args)};
    }
    // cat copies whatever arrives on standard input to standard output, and it ends only when
    // standard input is closed.
    static platform::Command copyInput() { return {"cat", {}}; }
    static platform::Command exitWith(int code) { return {"/bin/sh", {"-c", "exit " + std::to_string(code)}}; }
    // The child writes the given number of zero bytes to standard error, then "done" on standard
    // output, and then exits with 3. If standard error is not drained while standard output is
    // read, a large count fills its pipe and the child blocks.
    static platform::Command flood(size_t bytes) {
        return {"sh", {"-c", "head -c " + std::to_string(bytes) + " /dev/zero >&2; echo done; exit 3"}};
    }
};

}  // namespace mivra::testing

#include "support/process_tests.h"

namespace mivra::platform {
namespace MIVRA_UNITY_ID {

using mivra::testing::startChild;
using mivra::testing::StreamSink;

TEST(LinuxProcess, AChildEndedByASignalHasNoExitCode) {
    // The shell sends SIGKILL to itself through $$, so the child never exits normally. A second
    // Wait must give the same -1 and must not fail on the already-reaped child.
    auto p = startChild({"/bin/sh", {"-c", "kill -KILL $$"}}, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), -1);
    EXPECT_EQ(p->Wait(), -1) << "a second Wait";
}

TEST(LinuxProcess, UnconnectedStreamsGoToTheNullDevice) {
    StreamSink out;
    // readlink prints where descriptors 0 and 2 point. Only stdout gets a handler here, so stdin
    // and stderr are expected to be the null device.
    auto p = startChild({"readlink", {"/proc/self/fd/0", "/proc/self/fd/2"}}, {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(out.get(), "/dev/null\n/dev/null\n");
}

TEST(LinuxProcess, TheChildInheritsOnlyItsThreeStreams) {
    // A descriptor of ours that lacks close-on-exec stays here as well.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    StreamSink out;
    // $$ is the shell's pid, so ls lists the shell's own descriptors and not the one ls opens on
    // the folder. The only entries allowed are 0 (the stdin pipe), 1 and 2, so neither the leaky
    // descriptor nor any other pipe end reached the child.
    auto p = startChild({"sh", {"-c", "ls /proc/$$/fd"}}, {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    p->CloseStdin();
    EXPECT_EQ(p->Wait(), 0);
    // The descriptor is closed only after Wait, so it stayed open for the whole time the child
    // ran.
    close(leaky);
    EXPECT_EQ(out.get(), "0\n1\n2\n");
}

TEST(LinuxProcess, WritingToAChildThatEndedFailsWithoutEndingUs) {
    // true ends without reading, so once it has been waited for, the stdin pipe has no reader
    // left.
    auto p = startChild({"true", {}}, {.stdinPipe = true});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_FALSE(p->WriteStdin("q"));  // SIGPIPE's default action would end this test program
    // SIGPIPE must be neither pending nor left blocked in this thread, so the failed write was not
    // a signal held back for later.
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(LinuxProcess, ProgramsThatCannotRunAreErrors) {
    testing::TempDir dir;
    const std::string plain = (dir.path() / "plain").string();
    // plain is never made executable, so it must be refused even though it is a valid script.
    testing::writeFile(plain, "#!/bin/sh\ntouch ran\n");
    // Executable but of no known format: a shell would run it as a script.
    const std::string formatless = (dir.path() / "formatless").string();
    const std::string marker = (dir.path() / "ran").string();
    testing::writeFile(formatless, "touch " + marker + "\n");
    chmod(formatless.c_str(), 0755);
    // Each candidate must fail: a name not on the search path, a missing absolute path, the
    // non-executable script, the formatless file, a folder and the empty string.
    for (const std::string& program : {std::string("mivra-no-such-program"), std::string("/nonexistent/ffmpeg"), plain,
                                       formatless, dir.path().string(), std::string()}) {
        auto p = StartProcess({program, {}}, {});
        EXPECT_FALSE(p.ok()) << program;
    }
    // The marker is missing only if the formatless file was never handed to a shell that ran its
    // touch line.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(LinuxProcess, SearchPathFindsExecutableFilesOnly) {
    testing::TempDir dir;
    const auto bin = dir.path() / "bin";
    testing::writeFile(bin / "tool", "#!/bin/sh\n");
    chmod((bin / "tool").c_str(), 0755);
    testing::writeFile(bin / "notexec", "#!/bin/sh\n");
    std::filesystem::create_directories(bin / "folder");
    // The folder gets execute bits, so it is the file-type check and not the permission check that
    // must reject it.
    chmod((bin / "folder").c_str(), 0755);

    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    // The first entry does not exist, so the lookup must skip it and go on to bin.
    setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    EXPECT_EQ(FindOnSearchPath("tool"), (bin / "tool").string());
    EXPECT_EQ(FindOnSearchPath("notexec"), "");
    EXPECT_EQ(FindOnSearchPath("folder"), "");
    // With PATH limited to these two folders, even sh is not found.
    EXPECT_EQ(FindOnSearchPath("sh"), "");
    setenv("PATH", saved.c_str(), 1);

    // With PATH restored, sh is found again. A name containing a slash is checked as given and not
    // searched, which is why the non-executable file gives empty.
    EXPECT_THAT(FindOnSearchPath("sh"), ::testing::EndsWith("/sh"));
    EXPECT_EQ(FindOnSearchPath("/bin/sh"), "/bin/sh");
    EXPECT_EQ(FindOnSearchPath((bin / "notexec").string()), "");
    EXPECT_EQ(FindOnSearchPath(""), "");
}

TEST(LinuxProcess, SearchPathIgnoresTheCurrentFolder) {
    testing::TempDir dir;
    testing::writeFile(dir.path() / "tool", "#!/bin/sh\n");
    chmod((dir.path() / "tool").c_str(), 0755);
    const auto cwd = std::filesystem::current_path();
    // Working from the folder that holds tool means any lookup relative to the current folder
    // would find it.
    std::filesystem::current_path(dir.path());
    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    // Empty entries (leading, inner, trailing) and relative ones all mean a
    // place below the current folder.
    for (const char* path : {":/nonexistent", "/nonexistent::/also-not", "/nonexistent:", ".", "./", "sub/.."}) {
        setenv("PATH", path, 1);
        // Each PATH value names only the current folder or places under it, so no value may find
        // tool.
        EXPECT_EQ(FindOnSearchPath("tool"), "") << path;
    }
    setenv("PATH", saved.c_str(), 1);
    // A name with a slash is found, as an absolute path.
    EXPECT_EQ(FindOnSearchPath("./tool"), (std::filesystem::current_path() / "./tool").string());
    // The previous folder is restored last. Every check above is EXPECT, so this line is reached
    // even when one fails.
    std::filesystem::current_path(cwd);
}

TEST(LinuxProcess, ExecutablePathIsThisTestProgram) {
    const std::filesystem::path self = ExecutablePath();
    EXPECT_EQ(self.filename(), "backend_tests");
    // equivalent compares the actual files, so a path that differs as text but names the same file
    // still passes.
    EXPECT_TRUE(std::filesystem::equivalent(self, "/proc/self/exe"));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform
