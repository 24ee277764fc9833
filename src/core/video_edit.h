// Trimming and cropping a recorded video into a new file with FFmpeg. The
// source is only read; the result appears under its final name only once it
// is complete.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "core/mp4_movie.h"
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

// Stops an edit from another thread (the program quitting): the FFmpeg that
// runs for it is killed, none is started after, and the edit ends with
// "edit canceled", leaving neither its temporary file nor dst behind.
class EditCancel {
public:
    // Any thread, any number of times.
    void Cancel();
    bool Canceled() const;

    // For EditVideo: `p` is the FFmpeg running now (killed at once if the
    // edit is already canceled), until Unwatch, which comes before `p` goes.
    void Watch(platform::Process* p);
    void Unwatch();
    // Runs fn unless canceled; a Cancel meanwhile waits for it to end.
    bool RunUnlessCanceled(const std::function<void()>& fn);

private:
    mutable std::mutex mu_;
    bool canceled_ = false;
    platform::Process* running_ = nullptr;
};

// FFmpeg's arguments for writing the edit of src into out.
std::vector<std::string> editArgs(const std::string& src, const std::string& out, const VideoEdit& e,
                                  const Settings& s);

// The same arguments without the audio codec and its bit rate, for sources
// whose sound the AAC encoder refuses.
std::vector<std::string> stripAudioCodec(const std::vector<std::string>& args);

// Whether an edit can be written by copying the source's streams rather than
// encoding them again, and how. A copy starts at the key frame at or before
// the cut; the MP4 edit list FFmpeg writes hides that lead-in, so the first
// frame shown is the one at the cut, in FFmpeg and in GStreamer alike. Its
// end is another matter: cut in decode order it keeps frames past the cut
// that earlier ones refer to, and an edit list ending before the media does
// leaves GStreamer decoding the last group of pictures wrongly after a seek.
// So only a trim of the start, running to the end, is copied.
struct StreamCopyPlan {
    bool copy = false;
    const char* reason = "";  // why not, for diagnostics
    double start = 0;         // where the copy starts; it runs to the end
    double leadIn = 0;        // seconds decoded before the cut and hidden
    bool sound = false;       // the source has a sound track, cut alike
};

// `source` is the source's movie, nullptr when it could not be read. A
// crop, nothing to cut, or an end cut keeps the encode, and so does a
// source whose edit lists are not a single plain entry per track.
StreamCopyPlan PlanStreamCopy(const VideoEdit& e, const Mp4Movie* source);

// FFmpeg's arguments for writing a copy plan of src into out.
std::vector<std::string> copyArgs(const std::string& src, const std::string& out, const StreamCopyPlan& plan);

// Writes the edit of src into dst through dst + ".tmp.mp4": by copying the
// streams when PlanStreamCopy allows it and the copy's index comes out as
// planned, else by encoding, retrying once without the audio codec. Blocks until FFmpeg has finished or `cancel` (if
// given) stops it. On any error neither the temporary file nor dst is left behind (an earlier dst is gone only if the
// edit succeeded), and src is never changed. The FFmpeg that runs is `ffmpeg`'s answer for the configured ffmpegPath;
// "ffmpeg missing" when no FFmpeg is found, before any process is started.
Status EditVideo(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& src,
                 const std::string& dst, const VideoEdit& e, const Settings& s, const platform::ProcessStarter& start,
                 EditCancel* cancel = nullptr);

}  // namespace mivra
