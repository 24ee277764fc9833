// From the end of a selection to FFmpeg's first frame: the deliberate 80 ms
// pause that lets the overlay leave the screen, then the recording's start
// up to the first frame's time as FFmpeg reports it. Records a 640 x 360
// region of a virtual display of its own with Debian's ffmpeg; also reports
// the CPU time this process spends while FFmpeg records (it should be none:
// the recording is FFmpeg's work). Median of 10 runs by default.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/ffmpeg_log.h"
#include "core/grab_input.h"
#include "core/recorder.h"
#include "linux/private_display.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

using namespace mivra;
using namespace std::chrono_literals;

double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    testing::PrivateDisplay display("1920x1080x24");
    testing::TempDir dir;
    const Rect region = rectXYWH(100, 200, 641, 361);
    ScreenGrabInput grab = [&](const Rect& r, int w, int h, int64_t fps) {
        return x11grabInput(display.name(), Point{0, 0}, r, w, h, fps);
    };
    std::vector<double> startMs, idleCpu;
    for (int i = 0; i < runs; ++i) {
        const auto out = (dir.path() / ("run" + std::to_string(i) + ".mp4")).string();
        auto args = recordingArgs(region, out, Settings{}, grab);
        if (!args) {
            std::fprintf(stderr, "%s\n", args.error().text.c_str());
            return 1;
        }
        ffmpegLog log;
        platform::ProcessStreams streams;
        streams.stdinPipe = true;
        streams.onStderr = [&](std::string_view b) { log.Write(b); };

        const auto selectionEnded = std::chrono::system_clock::now();
        std::this_thread::sleep_for(80ms);
        auto process = platform::StartProcess({"ffmpeg", *args}, streams);
        if (!process) {
            std::fprintf(stderr, "%s\n", process.error().text.c_str());
            return 1;
        }
        std::optional<std::chrono::system_clock::time_point> first;
        for (int t = 0; t < 1000 && !first; ++t) {
            std::this_thread::sleep_for(10ms);
            first = log.videoStart();
        }
        const double cpuBefore = cpuMs();
        std::this_thread::sleep_for(2s);
        idleCpu.push_back(cpuMs() - cpuBefore);
        (*process)->WriteStdin("q");
        (*process)->CloseStdin();
        (*process)->Wait();
        if (!first) {
            std::fprintf(stderr, "run %d: no first frame reported\n", i + 1);
            return 1;
        }
        startMs.push_back(std::chrono::duration<double, std::milli>(*first - selectionEnded).count());
    }
    std::sort(startMs.begin(), startMs.end());
    std::sort(idleCpu.begin(), idleCpu.end());
    std::printf("selection end to first frame: median %.1f ms (min %.1f, max %.1f, %d runs, 80 ms of it the pause)\n",
                startMs[startMs.size() / 2], startMs.front(), startMs.back(), runs);
    std::printf("our CPU time during 2 s of recording: median %.1f ms\n", idleCpu[idleCpu.size() / 2]);
    return 0;
}
