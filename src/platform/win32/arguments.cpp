#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
    // An empty command line would make CommandLineToArgvW return the path of
    // the running executable as the program name, which is not ours to skip.
    if (!commandLine || !*commandLine) return {};
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    if (!argv) return {};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return args;
}

std::wstring quoteArgument(std::wstring_view argument) {
    // Backslashes are literal except in front of a quote, where they are
    // doubled, and so is a run at the end, which comes before the closing one.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace mivra::platform::win32

namespace mivra::platform {

// argv comes in the ANSI code page, which cannot hold every character of a
// path; the wide command line can.
std::vector<std::string> ProgramArguments(int, char**) { return win32::argumentsFromCommandLine(GetCommandLineW()); }

bool WriteStandardOutput(std::string_view text) {
    // A GUI program: a handle only when whoever started it handed one over
    // (a pipe, a file), else the console of the starting shell, if any.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
        out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!out || out == INVALID_HANDLE_VALUE) return false;
    }
    DWORD written = 0;
    return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// The Windows program starts no helper of its own.
std::optional<int> RunHelperMode(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace mivra::platform
