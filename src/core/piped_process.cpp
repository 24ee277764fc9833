/*
 * Wraps a started child in a platform::Process. Each non-null output pipe gets its own thread,
 * which reads the pipe in 64 KiB chunks and passes each chunk to the matching sink from `streams`.
 * The stderr thread also calls onStderrEnd once its pipe is exhausted. One mutex serialises
 * writing and closing standard input. Another serialises Wait, which reaps the child once, joins
 * the readers and caches the exit code. Destruction closes stdin first, so a child still reading
 * input can finish, and then waits.
 */
#include "core/piped_process.h"

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mivra {

namespace {

using Sink = std::function<void(std::string_view)>;

// The pipe closes when its reader is done with it.
void readPipe(std::unique_ptr<PipeSource> pipe, const Sink& sink) {
    char buffer[65536];
    while (size_t n = pipe->Read(buffer, sizeof buffer)) sink(std::string_view(buffer, n));
}

class PipedProcess final : public platform::Process {
public:
    PipedProcess(std::unique_ptr<ChildHandle> child, std::unique_ptr<PipeSource> stdoutPipe,
                 std::unique_ptr<PipeSource> stderrPipe, platform::ProcessStreams& streams)
        : child_(std::move(child)) {
        // The callbacks are moved out of the caller's `streams` into the threads, which own them
        // from then on.
        if (stdoutPipe) readers_.emplace_back(readPipe, std::move(stdoutPipe), std::move(streams.onStdout));
        if (stderrPipe) {
            readers_.emplace_back([pipe = std::move(stderrPipe), sink = std::move(streams.onStderr),
                                   end = std::move(streams.onStderrEnd)]() mutable {
                readPipe(std::move(pipe), sink);
                if (end) end();
            });
        }
    }

    ~PipedProcess() override {
        CloseStdin();
        Wait();
    }

    bool WriteStdin(std::string_view bytes) override {
        std::lock_guard lock(stdinMu_);
        return child_->WriteStdin(bytes);
    }

    void CloseStdin() override {
        std::lock_guard lock(stdinMu_);
        child_->CloseStdin();
    }

    // Not under waitMu_: a Wait may be blocked holding it.
    void Kill() override { child_->Kill(); }

    int Wait() override {
        std::lock_guard lock(waitMu_);
        if (waited_) return exitCode_;
        exitCode_ = child_->WaitForExit();
        // The readers are joined only after the child has ended, so each has read its pipe to the
        // end of the stream before Wait returns.
        for (std::thread& t : readers_) t.join();
        readers_.clear();
        waited_ = true;
        return exitCode_;
    }

private:
    std::unique_ptr<ChildHandle> child_;
    std::mutex stdinMu_;
    std::mutex waitMu_;
    std::vector<std::thread> readers_;
    bool waited_ = false;
    int exitCode_ = -1;
};

}  // namespace

std::unique_ptr<platform::Process> MakePipedProcess(std::unique_ptr<ChildHandle> child,
                                                    std::unique_ptr<PipeSource> stdoutPipe,
                                                    std::unique_ptr<PipeSource> stderrPipe,
                                                    platform::ProcessStreams& streams) {
    return std::make_unique<PipedProcess>(std::move(child), std::move(stdoutPipe), std::move(stderrPipe), streams);
}

}  // namespace mivra
