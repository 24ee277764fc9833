// A sound source writing raw PCM into a file beside a screen recording.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace mivra {

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Ends the capture and returns once its file is closed. Any number of
    // calls, from any threads; each returns once the capture has ended.
    virtual void Stop() = 0;

    // Whether the device this capture records went away while it ran and did
    // not come back in its place: from then on the file holds silence. Final
    // once Stop has returned.
    virtual bool DeviceLost() const { return false; }

    // How the file is to be read back; set before the capture is handed out
    // and never changed afterwards.
    std::string Format;  // "s16le", "s24le", "s32le", "f32le" or "f64le"
    int Rate = 0;        // frames per second
    int Channels = 0;    // interleaved
    // The moment the file's first frame stands for.
    std::chrono::system_clock::time_point StartWall{};
};

// Starts capturing the device (empty: the default one) into outPath and
// returns once it streams. loopback: what the system plays; otherwise a
// microphone.
using AudioCaptureStarter = std::function<Result<std::unique_ptr<AudioCapture>>(
    const std::string& deviceID, bool loopback, const std::string& outPath)>;

// What the body of a capture thread sees of its capture.
class captureControl {
public:
    virtual ~captureControl() = default;
    // Format, Rate, Channels and StartWall are filled in here before ready.
    virtual AudioCapture& info() = 0;
    // Called once: no error when the device streams, else why it does not;
    // after an error the body cleans up and returns.
    virtual void ready(Status status) = 0;
    // Whether Stop was asked for.
    virtual bool stopRequested() = 0;
    // The device went away mid-capture; the body goes on writing silence
    // until Stop. Any number of calls.
    virtual void deviceLost() = 0;
    // Called by Stop, on Stop's thread, after stopRequested turned true: lets
    // a body that blocks waiting for its device wake up and notice. It must
    // not block; the body clears it before freeing what it touches.
    virtual void setWaker(std::function<void()> wake) = 0;
};

// Runs body on a thread of its own for the capture's whole life and waits
// until it reports ready. On an error the thread has ended when this returns.
Result<std::unique_ptr<AudioCapture>> startCaptureThread(std::function<void(captureControl&)> body);

}  // namespace mivra
