// The seek-bar strip of a video made from nothing (an empty cache), and
// found again in the cache, as the results window does it. bench/preview_strip.sh
// makes a one-hour 1920x1080 recording and runs it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/ffmpeg.h"
#include "core/seek_previews.h"
#include "core/utf8_path.h"
#include "platform/process.h"

using namespace mivra;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_strip_bench <video.mp4> <empty cache folder>\n");
        return 2;
    }
    const std::string ffmpeg = platform::FindOnSearchPath("ffmpeg");
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "no ffmpeg\n");
        return 1;
    }
    FFmpegProvider provider;
    const std::filesystem::path cache = utf8ToPath(argv[2]);
    for (const char* what : {"made", "from the cache"}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto strip = MakePreviewStrip(provider, ffmpeg, argv[1], cache, platform::StartProcess);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!strip) {
            std::fprintf(stderr, "failed: %s\n", strip.error().text.c_str());
            return 1;
        }
        std::printf("strip %s: %zu pictures in %.2f s\n", what, strip->times.size(), s);
    }
    return 0;
}
