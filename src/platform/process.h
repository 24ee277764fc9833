// Child processes: a program and its arguments as a list, never through a
// shell, started without a console or terminal of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mivra::platform {

// The executable (a path, or a bare name looked up along the search path)
// and its arguments after the program name.
struct Command {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const Command&) const = default;
};

// Where the child's standard streams go. A stream without a sink is
// connected to the null device.
struct ProcessStreams {
    bool stdinPipe = false;  // keep a pipe to the child's standard input
    // Called on a reader thread of the process with each chunk, in order.
    std::function<void(std::string_view)> onStdout;
    std::function<void(std::string_view)> onStderr;
    // Called once on the reader thread after the last chunk of standard
    // error: the child has ended (or closed the stream). Needs onStderr.
    std::function<void()> onStderrEnd;
};

// A started child process.
class Process {
public:
    // Closes standard input if still open and waits as Wait does; the child
    // is killed only by Kill.
    virtual ~Process() = default;
    // Writes to the standard input pipe; false when it is closed or broken.
    virtual bool WriteStdin(std::string_view bytes) = 0;
    virtual void CloseStdin() = 0;
    // Waits without a time limit for the child to exit and for every byte
    // of its output to have reached the sinks. The exit code; -1 when it
    // ended by a signal. Later calls return the same code at once.
    virtual int Wait() = 0;
    // Ends the child at once, without letting it finish its work; a child
    // that has already ended is left alone. Any thread, also while another
    // one waits: that Wait then returns (an exit code other than 0).
    virtual void Kill() = 0;
};

using ProcessStarter = std::function<Result<std::unique_ptr<Process>>(const Command&, ProcessStreams)>;

// Starts the command (on Windows hidden, with CREATE_NO_WINDOW). A bare
// program name is looked up as FindOnSearchPath does. Only real executables
// run: never a script through a shell, nor on Windows a batch file through
// cmd.exe. Errors: "program not found", else the system's error.
Result<std::unique_ptr<Process>> StartProcess(const Command& command, ProcessStreams streams);

// The full path of the program called `name` along the search path (on
// Windows with ".com" or ".exe" appended as PATHEXT orders them); a name with
// a folder in it is only checked. Empty when there is none.
std::string FindOnSearchPath(const std::string& name);

// The running executable's path; empty when it cannot be told.
std::filesystem::path ExecutablePath();

}  // namespace mivra::platform
