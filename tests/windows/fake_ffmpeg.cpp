// A stand-in for FFmpeg in the Windows process tests. Without a mode word it
// behaves as a screen capture does: it reports its input on standard error,
// records until "q" arrives on standard input, writes the output file named
// by its last argument (holding the arguments, one a line) and exits.
// Mode words:
//   --echo ARGS...        prints ARGS to standard output, each followed by NUL
//   --report [HANDLE]     prints how it was started: console window, start-up
//                         flags, the kinds of its standard handles, the bytes
//                         on standard input, whether HANDLE is open here
//   --exit N              exits with code N
//   --flood N             writes N bytes to standard error, then "done\n" to
//                         standard output, and exits with 3
//   --cat                 copies standard input to standard output
#include <windows.h>
// After <windows.h>.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

void writeAll(DWORD which, const std::string& bytes) {
    HANDLE h = GetStdHandle(which);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return;
        done += n;
    }
}

// Reads standard input until the end or, when stopAtQ, a "q".
std::string readStdin(bool stopAtQ) {
    std::string in;
    char c;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
        in += c;
        if (stopAtQ && c == 'q') break;
    }
    return in;
}

const char* kindOf(DWORD which) {
    switch (GetFileType(GetStdHandle(which))) {
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "unknown";
    }
}

std::string unixNow() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const uint64_t sinceEpoch = ticks - 116444736000000000ULL;  // 100 ns units
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(sinceEpoch / 10000000),
                  static_cast<unsigned long long>(sinceEpoch % 10000000 / 10));
    return text;
}

int capture(const std::vector<std::string>& args) {
    std::string banner = "ffmpeg version fake\n";
    for (const std::string& a : args) banner += "  arg: " + a + "\n";
    writeAll(STD_ERROR_HANDLE, banner);
    writeAll(STD_ERROR_HANDLE,
             "Input #0, gdigrab, from 'desktop':\n  Duration: N/A, start: " + unixNow() + ", bitrate: N/A\n");
    const std::string in = readStdin(true);
    if (in.empty() || in.back() != 'q') return 1;
    writeAll(STD_ERROR_HANDLE, "[q] command received. Exiting.\n");
    if (args.empty()) return 1;
    std::string content;
    for (const std::string& a : args) content += a + "\n";
    HANDLE out = CreateFileW(wide(args.back()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    DWORD n = 0;
    WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(out);
    return 0;
}

int report(const std::vector<std::string>& args) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    std::string text;
    text += "console=" + std::to_string(GetConsoleWindow() != nullptr) + "\n";
    text += "flags=" + std::to_string(startup.dwFlags) + "\n";
    text += "show=" + std::to_string(startup.wShowWindow) + "\n";
    text += std::string("stdin=") + kindOf(STD_INPUT_HANDLE) + "\n";
    text += std::string("stdout=") + kindOf(STD_OUTPUT_HANDLE) + "\n";
    text += std::string("stderr=") + kindOf(STD_ERROR_HANDLE) + "\n";
    if (args.size() > 1) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(args[1].c_str(), nullptr, 10)));
        DWORD flags = 0;
        text += "inherited=" + std::to_string(GetHandleInformation(h, &flags) != 0) + "\n";
    }
    text += "input=" + std::to_string(readStdin(false).size()) + "\n";
    writeAll(STD_OUTPUT_HANDLE, text);
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(argv[i]));
    LocalFree(argv);

    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "--echo") {
        std::string out;
        for (size_t i = 1; i < args.size(); ++i) out += args[i] + '\0';
        writeAll(STD_OUTPUT_HANDLE, out);
        return 0;
    }
    if (mode == "--report") return report(args);
    if (mode == "--exit" && args.size() > 1) return std::atoi(args[1].c_str());
    if (mode == "--flood" && args.size() > 1) {
        writeAll(STD_ERROR_HANDLE, std::string(std::strtoull(args[1].c_str(), nullptr, 10), 'x'));
        writeAll(STD_OUTPUT_HANDLE, "done\n");
        return 3;
    }
    if (mode == "--cat") {
        // As it arrives, as cat does: a test can tell from the echo that
        // the child runs.
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            writeAll(STD_OUTPUT_HANDLE, std::string(buffer, n));
        }
        return 0;
    }
    return capture(args);
}
