/*
 * Starts child programs with hidden windows and redirected standard streams, then hands them to
 * MakePipedProcess. StartProcess resolves the program through FindOnSearchPath, which looks
 * through PATH and accepts only .exe or .com files. It then builds a quoted command line and gives
 * each stream that is not piped the NUL device. Each pipe is private at first, and only the
 * child's end is made inheritable; a handle-list attribute further limits inheritance to the
 * standard handles. After creation the parent closes its copies of the child's ends, so the pipes
 * report end of data once the child lets go of them.
 */
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "core/piped_process.h"
#include "platform/win32/kernel_handle.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform {

namespace {

using win32::quoteArgument;
using win32::toUtf16;

using Handle = win32::KernelHandle;

// What Wait reports for a child ended by Kill.
constexpr UINT kKilledExitCode = 1;

// Reads GetLastError at once, so it must be called straight after the failing call.
Error systemError(const char* call) {
    char text[64];
    std::snprintf(text, sizeof text, "%s: 0x%08lx", call, static_cast<unsigned long>(GetLastError()));
    return Error{text};
}

// A pipe whose child end (the one facing `childReads` or not) alone can be
// inherited; the parent's end stays private to this process.
bool makePipe(Handle& childEnd, Handle& parentEnd, bool childReads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &sa, 0)) return false;
    Handle r(read), w(write);
    Handle& child = childReads ? r : w;
    if (!SetHandleInformation(child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
    childEnd = std::move(child);
    // childReads picks which end is which: for stdin the child gets the read end, for stdout and
    // stderr the write end.
    parentEnd = std::move(childReads ? w : r);
    return true;
}

Handle openNullDevice() {
    // Inheritable, since it may stand in for any of the child's standard handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return win32::ownFileHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &sa, OPEN_EXISTING, 0, nullptr));
}

class HandleSource final : public PipeSource {
public:
    explicit HandleSource(Handle pipe) : pipe_(std::move(pipe)) {}

    size_t Read(char* buffer, size_t size) override {
        DWORD n = 0;
        // ReadFile fails once the child's write end is gone and the pipe is drained, so end of
        // output and a read error both come back as 0.
        if (!ReadFile(pipe_.get(), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
        return n;
    }

private:
    Handle pipe_;
};

class Win32Child final : public ChildHandle {
public:
    Win32Child(Handle process, Handle stdinWrite) : process_(std::move(process)), stdin_(std::move(stdinWrite)) {}

    // A pipe without a reader fails the write (ERROR_NO_DATA); no signal.
    bool WriteStdin(std::string_view bytes) override {
        if (!stdin_) return false;
        while (!bytes.empty()) {
            DWORD n = 0;
            // WriteFile may write less than asked; the loop sends the rest until all of it is
            // written or a write fails.
            if (!WriteFile(stdin_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

    // Closing the parent's only copy of the write end lets the child see end of input.
    void CloseStdin() override { stdin_.reset(); }

    int WaitForExit() override {
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        // -1 when the exit code cannot be read; a process ended by Kill reports kKilledExitCode.
        return GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
    }

    // The handle keeps the process object, so it cannot name another one.
    // A process that has ended refuses the call, which changes nothing.
    void Kill() override { TerminateProcess(process_.get(), kKilledExitCode); }

private:
    Handle process_;
    Handle stdin_;
};

std::unique_ptr<PipeSource> sourceOf(Handle pipe) {
    return pipe ? std::make_unique<HandleSource>(std::move(pipe)) : nullptr;
}

class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        // This first call only reports the size needed and is expected to fail. The second builds
        // the list in storage_, and a failure there leaves list_ null, so get reports it and the
        // destructor skips it.
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
    }
    ~AttributeList() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring lowerExtension(const std::filesystem::path& p) {
    std::wstring ext = p.extension().native();
    for (wchar_t& c : ext) c = static_cast<wchar_t>(towlower(c));
    return ext;
}

bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Only real executables: CreateProcessW hands a ".bat" or ".cmd" file to
// cmd.exe, which would parse the arguments as a shell does.
bool runnableExtension(const std::wstring& ext) { return ext == L".exe" || ext == L".com"; }

// The path itself when it names an executable, else with ".com" or ".exe"
// appended, in the order PATHEXT gives them.
std::wstring executableAt(const std::wstring& base) {
    if (runnableExtension(lowerExtension(base)) && isFile(base)) return base;
    std::wstring pathext = win32::environmentVariable(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE";
    size_t start = 0;
    // Each ';'-separated entry is tried in order. With PATHEXT ".COM;.EXE;.BAT" and base
    // "C:\bin\tool", it checks tool.com, then tool.exe, and never tool.bat. An empty entry, as
    // after a trailing ';', is not runnable and is passed over.
    while (start <= pathext.size()) {
        size_t end = pathext.find(L';', start);
        if (end == std::wstring::npos) end = pathext.size();
        std::wstring ext = pathext.substr(start, end - start);
        for (wchar_t& c : ext) c = static_cast<wchar_t>(towlower(c));
        if (runnableExtension(ext) && isFile(base + ext)) return base + ext;
        start = end + 1;
    }
    return L"";
}

// CreateProcessW takes at most this many characters, terminator included.
constexpr size_t kMaxCommandLine = 32767;

}  // namespace

Result<std::unique_ptr<Process>> StartProcess(const Command& command, ProcessStreams streams) {
    const std::string program = FindOnSearchPath(command.program);
    if (program.empty()) return Error{"program not found"};
    const std::wstring application = toUtf16(program);

    std::wstring commandLine = quoteArgument(application);
    for (const std::string& arg : command.args) commandLine += L" " + quoteArgument(toUtf16(arg));
    // The terminator needs one more slot, so a length equal to the limit is already too long.
    if (commandLine.size() >= kMaxCommandLine) return Error{"command line too long"};

    Handle childIn, childOut, childErr, parentIn, parentOut, parentErr, null;
    // NUL is opened only when at least one stream goes unpiped.
    if (!streams.stdinPipe || !streams.onStdout || !streams.onStderr) {
        null = openNullDevice();
        if (!null) return systemError("CreateFileW");
    }
    if (streams.stdinPipe && !makePipe(childIn, parentIn, true)) return systemError("CreatePipe");
    if (streams.onStdout && !makePipe(childOut, parentOut, false)) return systemError("CreatePipe");
    if (streams.onStderr && !makePipe(childErr, parentErr, false)) return systemError("CreatePipe");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = childIn ? childIn.get() : null.get();
    startup.StartupInfo.hStdOutput = childOut ? childOut.get() : null.get();
    startup.StartupInfo.hStdError = childErr ? childErr.get() : null.get();

    // Only these handles pass to the child, even while another thread has
    // made handles of its own inheritable for a child of its own.
    std::vector<HANDLE> inherited;
    // Each handle is listed once; NUL serving as both stdout and stderr, for example, appears a
    // single time.
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    }
    AttributeList attributes(1);
    if (!attributes.get()) return systemError("InitializeProcThreadAttributeList");
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return systemError("UpdateProcThreadAttribute");
    }
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION info{};
    // bInheritHandles must be TRUE for the handle list to pass anything; the list then limits
    // inheritance to those handles.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
        return systemError("CreateProcessW");
    }
    // The thread handle is not needed; the process handle is kept for waiting and killing.
    CloseHandle(info.hThread);
    // The child holds its own copies now; ours would keep the pipes open.
    childIn.reset();
    childOut.reset();
    childErr.reset();
    null.reset();
    // Win32Child takes the process handle and the stdin write end; sourceOf gives a null source
    // for each output that is not piped.
    return MakePipedProcess(std::make_unique<Win32Child>(Handle(info.hProcess), std::move(parentIn)),
                            sourceOf(std::move(parentOut)), sourceOf(std::move(parentErr)), streams);
}

std::string FindOnSearchPath(const std::string& name) {
    if (name.empty()) return {};
    const std::wstring wide = toUtf16(name);
    // A name containing a slash, a backslash or a drive colon is taken as a path and is not looked
    // up in PATH.
    if (wide.find_first_of(L"\\/:") != std::wstring::npos) return win32::toUtf8(executableAt(wide));
    const std::wstring searchPath = win32::environmentVariable(L"PATH");
    size_t start = 0;
    while (start < searchPath.size()) {
        size_t end = searchPath.find(L';', start);
        if (end == std::wstring::npos) end = searchPath.size();
        std::wstring dir = searchPath.substr(start, end - start);
        start = end + 1;
        // Quotes around an entry, as for folders with spaces, are removed, and a missing trailing
        // separator is added, so "C:\bin" and "tool" give "C:\bin\tool".
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::wstring found = executableAt(dir + wide);
        if (!found.empty()) return win32::toUtf8(found);
    }
    return {};
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        // 0 is a failure. A result equal to the buffer size means the path was cut short, so the
        // buffer doubles, from 260 to 520 characters and so on, until the path fits.
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace mivra::platform
