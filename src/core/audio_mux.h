// Puts the sound of a finished recording beside its picture: each PCM track
// is placed on the video's timeline, brought to one format, mixed when there
// are two, encoded as AAC, and the new MP4 replaces the silent one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio_capture.h"
#include "core/ffmpeg.h"
#include "core/ffmpeg_log.h"
#include "core/result.h"
#include "platform/process.h"

namespace mivra {

struct audioTrack {
    std::string path;  // the PCM file
    std::unique_ptr<AudioCapture> cap;
};

// A track as the muxer reads it.
struct muxTrack {
    std::string path;
    std::string format;
    int rate = 0;
    int channels = 0;
    std::chrono::system_clock::time_point startWall{};
};

// Puts `from` in the place of `to` so that at every moment one of the two
// files is there under to's name.
using FileReplacer = std::function<Status(const std::string& from, const std::string& to)>;
Status replaceByRename(const std::string& from, const std::string& to);

// The filter chain for one track whose first frame stands for `offset`
// before the video's first frame (negative: after it).
std::string alignFilter(std::chrono::nanoseconds offset);

// The tracks whose file exists and is not empty, in their given order.
std::vector<muxTrack> liveTracks(const std::vector<audioTrack>& tracks);

// FFmpeg's arguments for muxing the live tracks (at least one) with the
// video whose first frame was taken at videoStart.
std::vector<std::string> muxArgs(const std::string& videoPath, const std::vector<muxTrack>& live,
                                 std::chrono::system_clock::time_point videoStart);

// Muxes the tracks' sound into the video at videoPath with `ffmpeg`'s answer
// for the configured ffmpegPath. Without a live track,
// or when FFmpeg fails, the silent video stays as it was and no error is
// reported; the error of putting the muxed file in its place otherwise.
Status muxAudio(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& videoPath,
                const std::vector<audioTrack>& tracks, ffmpegLog& log, const platform::ProcessStarter& startProcess,
                const FileReplacer& replaceFile);

}  // namespace mivra
