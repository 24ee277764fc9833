// What both backends' child processes share: a reader thread for each output
// pipe that hands every chunk to its sink, one writer at a time on standard
// input, and a Wait that reaps the child once and then joins the readers, so
// every byte has reached its sink when it returns. A backend supplies only
// what its system does differently: reading a pipe, writing and closing the
// child's standard input, waiting for the child's end.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/process.h"

namespace mivra {

// Our end of a pipe that the child writes into; closed when destroyed.
class PipeSource {
public:
    virtual ~PipeSource() = default;
    // Blocks for the next bytes: how many arrived, 0 at the end of the
    // stream or on an error.
    virtual size_t Read(char* buffer, size_t size) = 0;
};

// The started child and our end of its standard input.
class ChildHandle {
public:
    // Lets go of the child without ending it.
    virtual ~ChildHandle() = default;
    // Writes all of `bytes`; false when there is no pipe (never made, or
    // closed) or it broke. Never called by two threads at once.
    virtual bool WriteStdin(std::string_view bytes) = 0;
    virtual void CloseStdin() = 0;
    // Blocks until the child has ended: its exit code, -1 when it ended by a
    // signal or cannot be told. Called once.
    virtual int WaitForExit() = 0;
    // Ends the child at once unless it has already been waited for. May run
    // on another thread during WaitForExit, never after the handle is gone.
    virtual void Kill() = 0;
};

// The process over the child and its output pipes (either may be null: that
// stream is not read). Each pipe goes to its sink in `streams`.
std::unique_ptr<platform::Process> MakePipedProcess(std::unique_ptr<ChildHandle> child,
                                                    std::unique_ptr<PipeSource> stdoutPipe,
                                                    std::unique_ptr<PipeSource> stderrPipe,
                                                    platform::ProcessStreams& streams);

}  // namespace mivra
