// A trim written both ways, side by side: EditVideo copying the streams,
// and the encode every edit ran before (FFmpeg with editArgs, the "balanced"
// profile). Each is timed from the start of the edit to the finished file.
// bench/trim.sh makes a recording-like clip and runs it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/ffmpeg.h"
#include "core/utf8_path.h"
#include "core/video_edit.h"
#include "platform/process.h"

using namespace mivra;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: trim_bench <clip.mp4> <start s> <end s> [runs]\n");
        return 2;
    }
    const std::string src = argv[1];
    const VideoEdit e{std::stod(argv[2]), std::stod(argv[3]), 0, 0, 0, 0};
    const int runs = argc > 4 ? std::stoi(argv[4]) : 3;
    const std::string ffmpeg = platform::FindOnSearchPath("ffmpeg");
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "no ffmpeg\n");
        return 1;
    }
    Settings s;
    s.Profile = "balanced";
    const std::filesystem::path dir = utf8ToPath(src).parent_path();
    const std::string out = pathToUtf8(dir / "trimmed.mp4");
    FFmpegProvider provider;

    auto box = ReadMovieBox(utf8ToPath(src));
    auto movie = box ? ParseMovie(box->bytes) : Result<Mp4Movie>(box.error());
    const StreamCopyPlan plan = PlanStreamCopy(e, movie ? &*movie : nullptr);
    std::printf("clip %s, %.1f s, cut %.1f..%.1f s: copy %s%s\n", src.c_str(), movie ? movie->Seconds() : 0.0, e.Start,
                e.End, plan.copy ? "planned" : "not possible: ", plan.reason);

    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        Status copied = EditVideo(provider, ffmpeg, src, out, e, s, platform::StartProcess);
        const double copy = secondsSince(t0);

        t0 = std::chrono::steady_clock::now();
        auto p = platform::StartProcess({ffmpeg, editArgs(src, out, e, s)}, {});
        const bool encodedOk = p && (*p)->Wait() == 0;
        const double encode = secondsSince(t0);
        std::printf("run %d: Apply now (%s) %6.2f s%s | encode as before %6.2f s%s\n", i + 1,
                    plan.copy ? "copy" : "encode", copy, copied ? "" : " FAILED", encode, encodedOk ? "" : " FAILED");
        std::fflush(stdout);
    }
    std::error_code ec;
    std::filesystem::remove(utf8ToPath(out), ec);
    return 0;
}
