// One screen recording: an FFmpeg process that grabs a rectangle of the
// screen into an MP4, stopped gracefully by "q" on its standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio_capture.h"
#include "core/audio_mux.h"
#include "core/ffmpeg.h"
#include "core/ffmpeg_log.h"
#include "core/geometry.h"
#include "core/result.h"
#include "core/settings.h"
#include "platform/process.h"

namespace mivra {

// The screen-grab input of FFmpeg's argument list ("-f" ... "-i" <input>)
// for a region of w x h pixels at its top-left corner, at fps frames per
// second; each platform's backend supplies its own.
using ScreenGrabInput = std::function<std::vector<std::string>(const Rect& region, int w, int h, int64_t fps)>;

// The encoder tuning of a settings profile, shared by recording and video
// editing: "-preset" preset, then rateFlag rateVal.
struct ProfileParams {
    std::string preset;
    std::string rateFlag;  // "-crf", or "-q:v" for mpeg4
    std::string rateVal;

    bool operator==(const ProfileParams&) const = default;
};
ProfileParams profileParams(const std::string& profile, const std::string& codec);

// FFmpeg's arguments for recording the region into outPath: the region is
// cut to even width and height; "region too small" when either is below 2.
Result<std::vector<std::string>> recordingArgs(const Rect& region, const std::string& outPath, const Settings& s,
                                               const ScreenGrabInput& grabInput);

// How a recording reaches its sound sources and puts the muxed file in place.
struct RecorderSound {
    // Without one every sound source is left out.
    AudioCaptureStarter startCapture;
    // Where the PCM files go: a folder only this user can write.
    std::filesystem::path tempDir;
    FileReplacer replaceFile = replaceByRename;
};

class Recorder {
public:
    // `ffmpeg` answers which FFmpeg runs; without one the configured path
    // runs, or else "ffmpeg" is looked up when the process starts.
    Recorder(platform::ProcessStarter startProcess, ScreenGrabInput grabInput, RecorderSound sound = {},
             std::shared_ptr<const FFmpegProvider> ffmpeg = nullptr);
    // Stops a recording still running and waits for it.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool IsRunning();
    // region in virtual-screen pixels; outPath the MP4 to write.
    Status Start(const Rect& region, const std::string& outPath, Settings s);
    // Ends the recording, waits for FFmpeg to finish the file, then mixes
    // the sound in; nothing when idle. "no video written" when FFmpeg left
    // no file or an empty one; else the muxer's result.
    Status Stop();

    // What Finish tells beyond Stop's outcome.
    struct Ending {
        Status status;
        // A sound source lost its device during the recording (a headset
        // unplugged): the recording's sound from then on is silence.
        bool soundDeviceLost = false;
    };
    // Stop, and what became of the sound sources.
    Ending Finish();

    // Called with the recording's MP4 path when FFmpeg ends a recording
    // before Stop asked it to (the secure desktop of an elevation prompt, or
    // the lock screen, ends a desktop grab). Runs on a reader thread of the
    // process and must not block; the recording still counts as running
    // until Stop, which finishes it as usual. Set before the first Start.
    void OnEndedByItself(std::function<void(const std::string& outPath)> callback);

private:
    using trackList = std::vector<audioTrack>;

    trackList appendTrack(trackList tracks, const std::string& device, bool loopback, const std::string& kind);
    static void discardTracks(trackList& tracks);
    // FFmpeg's standard error of the recording `generation` has ended.
    void endedByItself(uint64_t generation);

    const std::shared_ptr<const FFmpegProvider> ffmpeg_;
    const platform::ProcessStarter startProcess_;
    const ScreenGrabInput grabInput_;
    const RecorderSound sound_;

    std::mutex mu_;  // guards every field below
    // The running FFmpeg; its standard input is the pipe that stops it.
    std::unique_ptr<platform::Process> cmd_;
    std::shared_ptr<ffmpegLog> stderr_;
    bool running_ = false;
    trackList tracks_;         // system sound first, then the microphone
    std::string outPath_;      // the MP4 being written
    std::string ffmpegPath_;   // FFmpegPath of the settings used at start, for the muxer
    uint64_t generation_ = 0;  // counts the starts, so a late end of one is not taken for the next
    std::function<void(const std::string&)> onEndedByItself_;
};

}  // namespace mivra
