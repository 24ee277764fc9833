// Small pictures of a video's key frames for its seek bar, made by FFmpeg
// decoding the key frames alone, and kept in a cache folder of this run by
// the file's identity: the same file is not read twice, a changed one gets
// new pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ffmpeg.h"
#include "core/result.h"
#include "core/video_edit.h"
#include "platform/process.h"

namespace mivra {

inline constexpr int kPreviewWidth = 160;

// A strip of one file: picture n (from 1) is "<n>.jpg" in the folder `key`
// under the cache, showing the frame at times[n - 1] seconds.
struct PreviewStrip {
    std::string key;
    std::vector<double> times;
};

// The cache folder's name for a file of that path, size and modification
// time (in the file clock's ticks): 16 hexadecimal digits.
std::string PreviewKey(const std::string& path, uint64_t size, int64_t mtime);

// FFmpeg's arguments for writing the key frames of src, scaled to
// kPreviewWidth, as numbered pictures by `pattern` ("<dir>/%d.jpg").
std::vector<std::string> previewArgs(const std::string& src, const std::string& pattern);

// The strip's times as the cache keeps them, one a line, and back. Reading
// refuses anything but increasing numbers.
std::string FormatPreviewTimes(const std::vector<double>& times);
Result<std::vector<double>> ParsePreviewTimes(std::string_view text);

// The strip of src under `cache`: the one made before for the same file, or
// a new one. Blocks while FFmpeg runs; `cancel` stops it (the edit's kind of
// cancel, shared with quitting). Errors leave nothing behind: "no key-frame
// index" for a file whose index does not list its key frames, "ffmpeg
// missing", FFmpeg's failure, or pictures other than the index promised.
Result<PreviewStrip> MakePreviewStrip(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath,
                                      const std::string& src, const std::filesystem::path& cache,
                                      const platform::ProcessStarter& start, EditCancel* cancel = nullptr);

// The cache of one run: strips made one at a time, and removed all
// together when the program quits (and any left by a run that crashed, when
// the next one starts).
class PreviewCache {
public:
    // An empty root keeps no strips.
    explicit PreviewCache(std::filesystem::path root);
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // Any thread; blocks while another strip is being made.
    Result<PreviewStrip> Make(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& src,
                              const platform::ProcessStarter& start);
    // Stops the strip being made, waits for it to end, and removes the
    // cache; no strip is made after.
    void Close();

private:
    const std::filesystem::path root_;
    std::mutex makeMu_;
    EditCancel cancel_;
};

}  // namespace mivra
