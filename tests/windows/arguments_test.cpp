/*
 * Tests the Windows command-line helpers, using CommandLineToArgvW as the reference parser.
 * argumentsFromCommandLine must turn a wide command line into the UTF-8 words after the program
 * name. ProgramArguments must give the same words whatever ANSI argv it is handed. quoteArgument
 * and explorerCommandLine must build lines that split back into the program plus exactly one
 * unchanged argument.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/win32_backend.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::win32::argumentsFromCommandLine;
using platform::win32::quoteArgument;
using platform::win32::toUtf16;
using ::testing::ElementsAreArray;

TEST(Arguments, AreTheWordsAfterTheProgramNameInUtf8) {
    struct Case {
        const char* name;
        std::wstring commandLine;
        std::vector<std::string> args;
    };
    // The last case expects the four-byte UTF-8 form of the emoji, which only a route through the
    // wide command line can produce.
    const Case cases[] = {
        {"program only", L"mivra.exe", {}},
        {"empty command line", L"", {}},
        {"quoted program path with spaces",
         L"\"C:\\Program Files\\Mivra\\mivra.exe\" --restart-after 42",
         {"--restart-after", "42"}},
        {"quoted argument with spaces",
         L"mivra.exe --restart-after 7 \"C:\\Users\\A B\\mivra.exe\"",
         {"--restart-after", "7", "C:\\Users\\A B\\mivra.exe"}},
        {"characters outside the ANSI code page",
         L"mivra.exe \"C:\\Users\\Żółw 😀\\mivra.exe\"",
         {"C:\\Users\\Żółw \xF0\x9F\x98\x80\\mivra.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(argumentsFromCommandLine(c.commandLine.c_str()), ElementsAreArray(c.args));
    }
}

TEST(Arguments, ProgramArgumentsIgnoreTheAnsiArgv) {
    char program[] = "mivra.exe";
    char lossy[] = "C:\\Users\\?????\\mivra.exe";
    char* argv[] = {program, lossy, nullptr};
    // The argv here holds "?" where characters were lost, so matching the process's own wide
    // command line shows argv's words are not what gets returned.
    EXPECT_EQ(platform::ProgramArguments(2, argv), argumentsFromCommandLine(GetCommandLineW()));
}

// What Explorer gets must come back as exactly one argument, whatever the
// folder's name holds.
TEST(Arguments, QuotedArgumentReadsBackUnchanged) {
    // Trailing backslashes, an embedded quote, a backslash before a quote and the empty string are
    // where CommandLineToArgvW's backslash and quote rules differ from simply wrapping the text in
    // quotes.
    const std::wstring cases[] = {
        L"C:\\Users\\Zoë\\Documents\\Mivra",
        L"C:\\Users\\A B\\Documents\\Mivra",
        L"C:\\",
        L"C:\\Folder With Space\\\\",
        L"odd\"name",
        L"back\\\"slash",
        L"",
        L"\\\\server\\share\\Документы",
    };
    for (const std::wstring& arg : cases) {
        SCOPED_TRACE(platform::win32::toUtf8(arg));
        std::wstring commandLine = L"explorer.exe " + quoteArgument(arg);
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        // Two means the program plus one argument; an empty argument must still be counted, not
        // dropped.
        ASSERT_EQ(count, 2);
        EXPECT_EQ(std::wstring(argv[1]), arg);
        // CommandLineToArgvW returns one allocated block that is released with LocalFree.
        LocalFree(argv);
    }
}

TEST(Arguments, ExplorerGetsTheFolderAsItsSingleArgument) {
    std::filesystem::path folder(L"C:\\Users\\A B\\Documents\\Mivra");
    std::wstring commandLine = platform::win32::explorerCommandLine(L"C:\\windows\\explorer.exe", folder);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(argv[0]), L"C:\\windows\\explorer.exe");
    EXPECT_EQ(std::wstring(argv[1]), folder.native());
    LocalFree(argv);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
