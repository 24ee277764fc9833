// What both backends' child processes must do, shared by their test programs
// (each includes this header once). The including file first defines
// mivra::testing::ProcessPlatform, the commands of a helper child that
// behaves the same on either system:
//   platform::Command echoArguments(std::vector<std::string> args);
//                          writes each argument followed by NUL to standard
//                          output, exits with 0
//   platform::Command copyInput();
//                          copies standard input to standard output until
//                          its end, exits with 0
//   platform::Command exitWith(int code);
//   platform::Command flood(size_t bytes);
//                          writes `bytes` bytes to standard error, then
//                          "done\n" to standard output, exits with 3
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace mivra::testing {

// Collects a stream's chunks; any thread.
struct StreamSink {
    std::mutex mu;
    std::condition_variable grew;
    std::string text;
    std::function<void(std::string_view)> fn() {
        return [this](std::string_view bytes) {
            std::lock_guard lock(mu);
            text.append(bytes);
            grew.notify_all();
        };
    }
    std::string get() {
        std::lock_guard lock(mu);
        return text;
    }
    // True once the stream has carried `bytes`; false if a minute passes first.
    bool waitFor(const std::string& bytes) {
        std::unique_lock lock(mu);
        return grew.wait_for(lock, std::chrono::minutes(1), [&] { return text.find(bytes) != std::string::npos; });
    }
};

inline std::vector<std::string> splitAtNul(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(s.substr(start, end - start));
    }
    return parts;
}

inline std::unique_ptr<platform::Process> startChild(const platform::Command& c, platform::ProcessStreams s) {
    auto p = platform::StartProcess(c, std::move(s));
    if (!p.ok()) ADD_FAILURE() << c.program << ": " << p.error().text;
    return p.ok() ? std::move(*p) : nullptr;
}

class ChildProcess : public ::testing::Test, protected ProcessPlatform {};

// Texts that a shell or a command-line parser would change: quotes,
// backslashes next to quotes, variables, wildcards, separators, spaces, an
// empty argument, text beyond ASCII.
TEST_F(ChildProcess, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args{"plain",
                                        "a b",
                                        "",
                                        "\"quoted\"",
                                        "'single'",
                                        "in\"side",
                                        "trailing\\",
                                        "trailing space\\",
                                        "C:\\Folder With Space\\\\",
                                        "back\\\"slash",
                                        "\\\\server\\share",
                                        "$HOME %PATH% & | < > ^ ; `id`",
                                        "*",
                                        "-x",
                                        "%s %d",
                                        "\t",
                                        "Żółw ünï 😀 Документы"};
    StreamSink out;
    auto p = startChild(echoArguments(args), {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_THAT(splitAtNul(out.get()), ::testing::ElementsAreArray(args));
}

TEST_F(ChildProcess, StdinCarriesWhatIsWrittenUntilClosed) {
    StreamSink out;
    auto p = startChild(copyInput(), {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WriteStdin("q"));
    EXPECT_TRUE(p->WriteStdin("uit\n"));
    p->CloseStdin();
    EXPECT_FALSE(p->WriteStdin("late"));
    EXPECT_EQ(p->Wait(), 0);  // the copy ends only once it sees the end of its input
    EXPECT_EQ(out.get(), "quit\n");
}

// Standard input that is not connected reads as empty instead of blocking.
TEST_F(ChildProcess, UnconnectedStdinEndsAtOnce) {
    StreamSink out;
    auto p = startChild(copyInput(), {.onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->WriteStdin("q"));
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(out.get(), "");
}

TEST_F(ChildProcess, WaitReturnsOnlyAfterEveryByteOfOutputArrived) {
    StreamSink err, out;
    std::atomic<int> chunks{0};
    auto slowErr = [&](std::string_view bytes) {
        ++chunks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        err.fn()(bytes);
    };
    auto p = startChild(flood(1000000), {.onStdout = out.fn(), .onStderr = slowErr});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 3);
    EXPECT_EQ(err.get().size(), 1000000u);
    EXPECT_GT(chunks.load(), 1);
    EXPECT_EQ(out.get(), "done\n");
}

// A child that ends on its own is noticed without waiting for it: once
// every byte of its standard error has reached the sink, the end is told
// once, on the reader thread.
TEST_F(ChildProcess, TheEndOfStandardErrorIsToldAfterItsLastByte) {
    StreamSink err;
    std::mutex mu;
    std::condition_variable cv;
    int ends = 0;
    size_t seenAtEnd = 0;
    platform::ProcessStreams streams;
    streams.onStderr = err.fn();
    streams.onStderrEnd = [&] {
        std::lock_guard lock(mu);
        ++ends;
        seenAtEnd = err.get().size();
        cv.notify_all();
    };
    auto p = startChild(flood(100000), std::move(streams));
    ASSERT_TRUE(p);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ends > 0; }));
        EXPECT_EQ(seenAtEnd, 100000u);
    }
    EXPECT_EQ(p->Wait(), 3);
    std::lock_guard lock(mu);
    EXPECT_EQ(ends, 1);
}

TEST_F(ChildProcess, ExitCodesStayForLaterWaits) {
    for (int code : {0, 7, 255}) {
        auto p = startChild(exitWith(code), {});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Wait(), code);
        EXPECT_EQ(p->Wait(), code) << "a second Wait";
    }
}

TEST_F(ChildProcess, WaitFromTwoThreadsReturnsTheSameCode) {
    StreamSink out;
    auto p = startChild(copyInput(), {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    std::atomic<int> other{-2};
    std::thread waiter([&] { other = p->Wait(); });
    EXPECT_TRUE(p->WriteStdin("x"));
    p->CloseStdin();
    EXPECT_EQ(p->Wait(), 0);
    waiter.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(out.get(), "x");
}

// A child that would run for ever (it waits for input that never ends) is
// ended by Kill from another thread while Wait blocks; later Kills are no-ops.
// The child is killed once it runs (it has echoed its input): Wine loses a
// kill that comes while the child is still starting, leaving its pipes open
// with no process behind them, so the wait never ends there.
TEST_F(ChildProcess, KillEndsTheChildWhileAnotherThreadWaits) {
    StreamSink out;
    auto p = startChild(copyInput(), {.stdinPipe = true, .onStdout = out.fn()});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WriteStdin("x"));
    ASSERT_TRUE(out.waitFor("x"));
    std::atomic<int> code{-2};
    std::thread waiter([&] { code = p->Wait(); });
    p->Kill();
    waiter.join();
    EXPECT_NE(code.load(), 0);
    EXPECT_NE(code.load(), -2);
    p->Kill();
    EXPECT_EQ(p->Wait(), code.load());
}

TEST_F(ChildProcess, WritingToAChildThatEndedFails) {
    auto p = startChild(exitWith(0), {.stdinPipe = true});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), 0);
    // Wine reports the child's end a moment before it closes the child's
    // handles, so the pipe may still take a few bytes at first.
    bool failed = false;
    for (int i = 0; i < 500 && !failed; ++i) {
        failed = !p->WriteStdin("q");
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed);
    // More than a pipe holds: a broken pipe fails it instead of blocking.
    EXPECT_FALSE(p->WriteStdin(std::string(1 << 20, 'x')));
    p->CloseStdin();
    EXPECT_FALSE(p->WriteStdin("q"));
}

TEST_F(ChildProcess, DestroyingTheProcessClosesStdinAndWaits) {
    StreamSink out;
    {
        auto p = startChild(copyInput(), {.stdinPipe = true, .onStdout = out.fn()});
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->WriteStdin("text\n"));
    }
    EXPECT_EQ(out.get(), "text\n");
}

TEST_F(ChildProcess, MissingProgramsAreErrors) {
    for (const std::string& program :
         {std::string("mivra-no-such-program"), std::string(), platform::ExecutablePath().parent_path().string()}) {
        auto p = platform::StartProcess({program, {}}, {});
        ASSERT_FALSE(p.ok()) << program;
        EXPECT_EQ(p.error().text, "program not found") << program;
    }
    EXPECT_EQ(platform::FindOnSearchPath("mivra-no-such-program"), "");
    EXPECT_EQ(platform::FindOnSearchPath(""), "");
}

TEST_F(ChildProcess, ExecutablePathIsThisTestProgram) {
    const std::filesystem::path self = platform::ExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.stem(), "backend_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
}

}  // namespace mivra::testing
