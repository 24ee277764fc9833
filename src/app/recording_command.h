// Recording a region of the screen: FFmpeg found or downloaded first, the
// region picked on the live desktop, the frame and control bar shown while
// it records, and the finished file handed over.
//
// Thread rule: every method runs on the UI thread. A recording is finished
// (FFmpeg's end, the sound muxed in) by a task of the TaskRunner, which
// reaches back only by posting through the UiGate; an FFmpeg download does
// the same. The Recorder locks itself and may be asked from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/capture_needs.h"
#include "app/recording_ui.h"
#include "app/services.h"
#include "core/recorder.h"
#include "core/task_runner.h"
#include "platform/backend.h"

namespace mivra {

class RecordingCommand {
public:
    // What the screenshot command needs too, and the services, the task
    // runner and a Yes/No question.
    struct Needs : CaptureNeeds {
        const AppServices& services;
        TaskRunner& tasks;
        std::function<bool(const std::string& question)> ask;
    };
    explicit RecordingCommand(Needs needs);
    // A recording still running is stopped by the Recorder; the App stops
    // it through StopForQuit first.
    ~RecordingCommand() = default;

    // Starts a recording, or stops the one running.
    void Toggle();
    // Quit: a running recording's file is finished here, on the UI thread,
    // and stays in the history folder without going onto the clipboard.
    void StopForQuit();
    // A recording runs, or one stopped is still being finished: the end of
    // the session waits for it.
    bool HasWork() { return recorder_->IsRunning() || finishing_.load() > 0; }

private:
    void ensureFFmpeg(std::function<void()> after);
    void start();
    void stop();
    // FFmpeg ended the recording of `outPath` before it was asked to.
    void endedByItself(const std::string& outPath);
    std::string t(std::string_view key) const;

    Needs n_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<RecordingUI> ui_;  // the running recording's frame and bar
    // The running recording's MP4. Emptied when the recording is handed to
    // its finishing task, so that a second stop request arriving before that
    // task has stopped the recorder cannot hand the same file over twice.
    std::string outPath_;
    // Recordings handed to their task and not yet finished.
    std::atomic<int> finishing_{0};
    bool downloading_ = false;  // an FFmpeg download is running
};

}  // namespace mivra
