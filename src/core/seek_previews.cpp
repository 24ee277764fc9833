/*
 * Builds and caches seek-bar preview strips: a strip's folder name comes from hashing the file's
 * path, size and modification time, and a folder holding a readable times list is reused as it is.
 * Otherwise the movie box's key-frame times are read, FFmpeg writes one picture per key frame into
 * a ".part" folder, the pictures are counted against those times, the times list is written, and
 * the folder is renamed into place. PreviewCache runs these one at a time behind one mutex and
 * shares one cancel with Close, which waits for the running strip and then clears the root.
 */
#include "core/seek_previews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/mp4_movie.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// More pictures than this would be a file of key frames only; its strip
// would cost as much as decoding the whole file.
constexpr size_t kMaxPreviews = 20000;
constexpr const char* kTimesFile = "times.txt";

// Cancel is checked before starting, so nothing starts once it is set, and again after the wait,
// so a cancel that arrived while FFmpeg ran is reported as "canceled" whatever the exit code.
Status runFFmpeg(const platform::ProcessStarter& start, const platform::Command& cmd, EditCancel* cancel) {
    if (!start) return Error{"cannot start processes"};
    if (cancel && cancel->Canceled()) return Error{"canceled"};
    auto process = start(cmd, {});
    if (!process) return process.error();
    if (cancel) cancel->Watch(process->get());
    const int code = (*process)->Wait();
    if (cancel) cancel->Unwatch();
    if (cancel && cancel->Canceled()) return Error{"canceled"};
    if (code != 0) return Error{"ffmpeg exited with " + std::to_string(code)};
    return {};
}

// The error_code overload does not throw; a failed or needless removal is ignored.
void removeTree(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

Result<std::vector<double>> readTimes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"no strip"};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParsePreviewTimes(text);
}

}  // namespace

std::string PreviewKey(const std::string& path, uint64_t size, int64_t mtime) {
    // FNV-1a over the three, each ended so that no two identities run together.
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::string_view bytes) {
        for (char c : bytes) {
            h ^= uint8_t(c);
            h *= 0x100000001b3ull;
        }
        // Without this closing byte, path "a1" with size 23 and path "a12" with size 3 would feed
        // the same bytes "a123".
        h ^= 0xff;
        h *= 0x100000001b3ull;
    };
    mix(path);
    mix(std::to_string(size));
    mix(std::to_string(mtime));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::vector<std::string> previewArgs(const std::string& src, const std::string& pattern) {
    // One decoding thread: the strip is made while the video plays.
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
            "-threads",
            "1",
            "-skip_frame",
            "nokey",
            "-i",
            src,
            "-map",
            "0:v:0",
            "-an",
            "-sn",
            "-vsync",
            "0",
            "-vf",
            "scale=" + std::to_string(kPreviewWidth) + ":-2",
            "-q:v",
            "5",
            "-threads",
            "1",
            pattern};
}

std::string FormatPreviewTimes(const std::vector<double>& times) {
    std::string out;
    char buf[40];
    for (double t : times) {
        std::snprintf(buf, sizeof buf, "%.3f\n", t);
        out += buf;
    }
    return out;
}

Result<std::vector<double>> ParsePreviewTimes(std::string_view text) {
    const Error bad{"bad strip times"};
    std::vector<double> times;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        // A last line without its newline is refused, so a file cut off while being written is not
        // taken.
        if (nl == std::string_view::npos) return bad;
        const std::string line(text.substr(0, nl));
        text.remove_prefix(nl + 1);
        char* end = nullptr;
        const double t = std::strtod(line.c_str(), &end);
        // Refused: an empty line, characters after the number, infinity or NaN, a negative time, a
        // time not above the one before, or a line beyond kMaxPreviews.
        if (line.empty() || end != line.c_str() + line.size() || !std::isfinite(t) || t < 0 ||
            (!times.empty() && t <= times.back()) || times.size() == kMaxPreviews)
            return bad;
        times.push_back(t);
    }
    if (times.empty()) return bad;
    return times;
}

Result<PreviewStrip> MakePreviewStrip(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath,
                                      const std::string& src, const std::filesystem::path& cache,
                                      const platform::ProcessStarter& start, EditCancel* cancel) {
    const std::filesystem::path srcPath = utf8ToPath(src);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(srcPath, ec);
    if (ec) return Error{"cannot read"};
    const auto mtime = std::filesystem::last_write_time(srcPath, ec);
    if (ec) return Error{"cannot read"};
    PreviewStrip strip{PreviewKey(src, size, int64_t(mtime.time_since_epoch().count())), {}};
    const std::filesystem::path dir = cache / strip.key;
    // A readable times list means the folder was renamed into place whole, so neither the movie
    // nor FFmpeg is touched.
    if (auto times = readTimes(dir / kTimesFile)) {
        strip.times = std::move(times).value();
        return strip;
    }

    auto box = ReadMovieBox(srcPath);
    if (!box) return box.error();
    auto movie = ParseMovie(box->bytes);
    if (!movie) return movie.error();
    const Mp4Track* video = movie->Find("vide");
    if (!video || !video->syncTable || video->keyTimes.empty() || video->keyTimes.size() > kMaxPreviews)
        return Error{"no key-frame index"};
    // Key frames before the edit list's start are decoded but never shown,
    // and so never written.
    for (double t : video->keyTimes) {
        // Times within half a millisecond below zero count as zero: -0.0003 becomes 0.0, while
        // -0.001 is dropped.
        if (t > -0.0005) strip.times.push_back(std::max(0.0, t));
    }
    if (strip.times.empty()) return Error{"no key-frame index"};
    if (!ffmpeg.Has(ffmpegPath)) return Error{"ffmpeg missing"};

    // Made under another name and renamed when complete, so that a strip
    // found in the cache is always whole.
    const std::filesystem::path part = cache / (strip.key + ".part");
    // A folder under the key without a readable times list is stale; removing it leaves the final
    // rename nothing in its way.
    removeTree(dir);
    removeTree(part);
    std::filesystem::create_directories(part, ec);
    if (ec) return Error{"cannot create the cache"};
    auto fail = [&](Error e) -> Result<PreviewStrip> {
        removeTree(part);
        return e;
    };
    if (Status st = runFFmpeg(start, ffmpeg.Cmd(ffmpegPath, previewArgs(src, pathToUtf8(part / "%d.jpg"))), cancel);
        !st)
        return fail(st.error());
    // Runs one past the count: with three times, 1.jpg to 3.jpg must exist and 4.jpg must not.
    for (size_t n = 1; n <= strip.times.size() + 1; ++n) {
        const bool want = n <= strip.times.size();
        if (std::filesystem::exists(part / (std::to_string(n) + ".jpg"), ec) != want)
            return fail(Error{"pictures other than the key frames"});
    }
    {
        std::ofstream out(part / kTimesFile, std::ios::binary);
        out << FormatPreviewTimes(strip.times);
        if (!out.flush()) return fail(Error{"cannot write"});
    }
    std::filesystem::rename(part, dir, ec);
    if (ec) return fail(Error{"cannot rename"});
    return strip;
}

PreviewCache::PreviewCache(std::filesystem::path root) : root_(std::move(root)) {
    // Clears strips left by an earlier run under the same root.
    if (!root_.empty()) removeTree(root_);
}

Result<PreviewStrip> PreviewCache::Make(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath,
                                        const std::string& src, const platform::ProcessStarter& start) {
    if (root_.empty()) return Error{"no cache"};
    std::lock_guard lock(makeMu_);
    // Checked after taking the lock, so a Make that waited behind Close starts nothing.
    if (cancel_.Canceled()) return Error{"canceled"};
    return MakePreviewStrip(ffmpeg, ffmpegPath, src, root_, start, &cancel_);
}

void PreviewCache::Close() {
    // Cancel comes before the lock, so the strip being made, which holds the lock, is stopped
    // rather than waited out.
    cancel_.Cancel();
    std::lock_guard lock(makeMu_);
    if (!root_.empty()) removeTree(root_);
}

}  // namespace mivra
