// Child processes of the Linux backend, with real programs.
#include "platform/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace mivra::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Collects a stream's chunks; any thread.
struct Sink {
    std::mutex mu;
    std::string text;
    std::function<void(std::string_view)> fn() {
        return [this](std::string_view bytes) {
            std::lock_guard lock(mu);
            text.append(bytes);
        };
    }
    std::string get() {
        std::lock_guard lock(mu);
        return text;
    }
};

std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(s.substr(start, end - start));
    }
    return parts;
}

std::unique_ptr<Process> start(const Command& c, ProcessStreams s) {
    auto p = StartProcess(c, std::move(s));
    if (!p.ok()) ADD_FAILURE() << c.program << ": " << p.error().text;
    return p.ok() ? std::move(*p) : nullptr;
}

TEST(LinuxProcess, ArgumentsReachTheChildUnchangedWithoutAShell) {
    const std::vector<std::string> args{"a b",      "\"quoted\"", "'single'", "$HOME", "*",  "`id`",
                                        "; echo x", "",           "back\\",   "ünï 😀", "-x", "%s %d\n"};
    Sink out;
    std::vector<std::string> printfArgs{"%s\\0"};
    printfArgs.insert(printfArgs.end(), args.begin(), args.end());
    auto p = start({"printf", printfArgs}, {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_THAT(splitNul(out.get()), ElementsAreArray(args));
}

TEST(LinuxProcess, StdinCarriesWhatIsWrittenUntilClosed) {
    Sink out;
    auto p = start({"cat", {}}, {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WriteStdin("q"));
    EXPECT_TRUE(p->WriteStdin("uit\n"));
    p->CloseStdin();
    EXPECT_FALSE(p->WriteStdin("late"));
    EXPECT_EQ(p->Wait(), 0);  // cat ends only once it sees the end of its input
    EXPECT_EQ(out.get(), "quit\n");
}

TEST(LinuxProcess, WaitReturnsOnlyAfterEveryByteOfOutputArrived) {
    Sink err, out;
    std::atomic<int> chunks{0};
    auto slowErr = [&](std::string_view bytes) {
        ++chunks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        err.fn()(bytes);
    };
    auto p = start({"sh", {"-c", "head -c 1000000 /dev/zero >&2; echo done; exit 3"}},
                   {.onStdout = out.fn(), .onStderr = slowErr});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 3);
    EXPECT_EQ(err.get().size(), 1000000u);
    EXPECT_GT(chunks.load(), 1);
    EXPECT_EQ(out.get(), "done\n");
}

TEST(LinuxProcess, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    };
    const Case cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -KILL $$", -1}};
    for (const Case& c : cases) {
        auto p = start({"/bin/sh", {"-c", c.script}}, {});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Wait(), c.code) << c.script;
        EXPECT_EQ(p->Wait(), c.code) << "a second Wait, " << c.script;
    }
}

TEST(LinuxProcess, UnconnectedStreamsGoToTheNullDevice) {
    Sink out;
    auto p = start({"readlink", {"/proc/self/fd/0", "/proc/self/fd/2"}}, {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(out.get(), "/dev/null\n/dev/null\n");

    // Standard input that is not connected ends at once instead of blocking.
    Sink catOut;
    auto cat = start({"cat", {}}, {.onStdout = catOut.fn()});
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->Wait(), 0);
    EXPECT_EQ(catOut.get(), "");
}

TEST(LinuxProcess, TheChildInheritsOnlyItsThreeStreams) {
    // A descriptor of ours that lacks close-on-exec stays here as well.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    Sink out;
    auto p = start({"sh", {"-c", "ls /proc/$$/fd"}}, {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    p->CloseStdin();
    EXPECT_EQ(p->Wait(), 0);
    close(leaky);
    EXPECT_EQ(out.get(), "0\n1\n2\n");
}

TEST(LinuxProcess, WritingToAChildThatEndedFailsWithoutEndingUs) {
    auto p = start({"true", {}}, {.stdinPipe = true});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_FALSE(p->WriteStdin("q"));  // SIGPIPE's default action would end this test program
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(LinuxProcess, DestroyingTheProcessClosesStdinAndWaits) {
    Sink out;
    {
        auto p = start({"sh", {"-c", "cat; echo end"}}, {.stdinPipe = true, .onStdout = out.fn()});
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->WriteStdin("text\n"));
    }
    EXPECT_EQ(out.get(), "text\nend\n");
}

TEST(LinuxProcess, ProgramsThatCannotRunAreErrors) {
    testing::TempDir dir;
    const std::string plain = (dir.path() / "plain").string();
    testing::writeFile(plain, "#!/bin/sh\ntouch ran\n");
    // Executable but of no known format: a shell would run it as a script.
    const std::string formatless = (dir.path() / "formatless").string();
    const std::string marker = (dir.path() / "ran").string();
    testing::writeFile(formatless, "touch " + marker + "\n");
    chmod(formatless.c_str(), 0755);
    for (const std::string& program : {std::string("mivra-no-such-program"), std::string("/nonexistent/ffmpeg"), plain,
                                       formatless, dir.path().string(), std::string()}) {
        auto p = StartProcess({program, {}}, {});
        EXPECT_FALSE(p.ok()) << program;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(LinuxProcess, SearchPathFindsExecutableFilesOnly) {
    testing::TempDir dir;
    const auto bin = dir.path() / "bin";
    testing::writeFile(bin / "tool", "#!/bin/sh\n");
    chmod((bin / "tool").c_str(), 0755);
    testing::writeFile(bin / "notexec", "#!/bin/sh\n");
    std::filesystem::create_directories(bin / "folder");
    chmod((bin / "folder").c_str(), 0755);

    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    EXPECT_EQ(FindOnSearchPath("tool"), (bin / "tool").string());
    EXPECT_EQ(FindOnSearchPath("notexec"), "");
    EXPECT_EQ(FindOnSearchPath("folder"), "");
    EXPECT_EQ(FindOnSearchPath("sh"), "");
    setenv("PATH", saved.c_str(), 1);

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
    std::filesystem::current_path(dir.path());
    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    // Empty entries (leading, inner, trailing) and relative ones all mean a
    // place below the current folder.
    for (const char* path : {":/nonexistent", "/nonexistent::/also-not", "/nonexistent:", ".", "./", "sub/.."}) {
        setenv("PATH", path, 1);
        EXPECT_EQ(FindOnSearchPath("tool"), "") << path;
    }
    setenv("PATH", saved.c_str(), 1);
    // A name with a slash is found, as an absolute path.
    EXPECT_EQ(FindOnSearchPath("./tool"), (std::filesystem::current_path() / "./tool").string());
    std::filesystem::current_path(cwd);
}

TEST(LinuxProcess, ExecutablePathIsThisTestProgram) {
    const std::filesystem::path self = ExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "backend_tests");
    EXPECT_TRUE(std::filesystem::equivalent(self, "/proc/self/exe"));
}

}  // namespace
}  // namespace mivra::platform
