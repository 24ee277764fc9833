// Trimming and cropping a recorded video into a new file with FFmpeg. The
// source is only read; the result appears under its final name only once it
// is complete.
#pragma once

#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "core/result.h"
#include "core/settings.h"
#include "platform/process.h"

namespace mivra {

// What the results page asks of an edit. Times are seconds on the source's
// own time line; a start of 0.001 or less means from the beginning, an end
// not beyond start + 0.001 means to the end. A crop whose width or height is
// 1 or less means no crop.
struct VideoEdit {
    double Start = 0;
    double End = 0;
    int64_t CropX = 0;
    int64_t CropY = 0;
    int64_t CropW = 0;
    int64_t CropH = 0;
};

// FFmpeg's arguments for writing the edit of src into out.
std::vector<std::string> editArgs(const std::string& src, const std::string& out, const VideoEdit& e,
                                  const Settings& s);

// The same arguments without the audio codec and its bit rate, for sources
// whose sound the AAC encoder refuses.
std::vector<std::string> stripAudioCodec(const std::vector<std::string>& args);

// Re-encodes src into dst through dst + ".tmp.mp4", retrying once without
// the audio codec. Blocks until FFmpeg has finished. On any error neither
// the temporary file nor dst is left behind (an earlier dst is gone only if
// the edit succeeded), and src is never changed. The FFmpeg that runs is
// `ffmpeg`'s answer for the configured ffmpegPath; "ffmpeg missing" when no
// FFmpeg is found.
Status EditVideo(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& src,
                 const std::string& dst, const VideoEdit& e, const Settings& s, const platform::ProcessStarter& start);

}  // namespace mivra
