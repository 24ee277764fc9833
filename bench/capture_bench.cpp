// What the Linux backend's screen grab and overlay blit cost on a virtual
// display of the size that matters: a full 3840 × 2160 capture, and overlay
// repaints at 7680 × 2160 (two 4K monitors) that push one changed rectangle.
// Each figure is the median of single calls, in milliseconds; the capture's
// added peak memory is read from the kernel's high-water mark.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "linux/private_display.h"
#include "platform/linux/linux_backend.h"

namespace {

using namespace mivra;
using Clock = std::chrono::steady_clock;

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timeMedian(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return medianMs(ms);
}

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// What first touching that much fresh memory costs here: a capture fills
// two new buffers, so on a machine with slow page faults (a busy virtual
// machine) this, not the copying, dominates.
double freshMemoryMs(size_t bytes) {
    return timeMedian(5, [&](int) {
        std::vector<uint8_t> v(bytes);
        volatile uint8_t sink = v[bytes / 2];
        (void)sink;
    });
}

void benchCapture() {
    testing::PrivateDisplay display("3840x2160x24");
    auto screens = platform::linux_backend::newX11Screens(display.name());
    const Rect all = screens->VirtualScreenBounds();
    const long before = peakKiB();
    auto first = screens->CaptureRegion(all);
    if (!first) {
        std::printf("capture failed: %s\n", first.error().text.c_str());
        return;
    }
    const long grown = peakKiB() - before;
    first = RgbaImage();
    const double ms = timeMedian(20, [&](int) { auto img = screens->CaptureRegion(all); });
    const size_t bytes = size_t(all.width()) * all.height() * 4;
    std::printf("CaptureRegion %dx%d: median %.2f ms, peak memory +%.1f MB (one image is %.1f MB)\n", all.width(),
                all.height(), ms, grown / 1024.0, bytes / 1048576.0);
    std::printf("  for comparison, zero-filling one fresh image's worth of memory: median %.2f ms\n",
                freshMemoryMs(bytes));
}

void benchOverlayBlit() {
    testing::PrivateDisplay display("7680x2160x24");
    auto layered = platform::linux_backend::newX11LayeredWindows(display.name());
    const Rect all = rectXYWH(0, 0, 7680, 2160);
    auto overlay = layered->NewOverlayWindow(all);
    if (!overlay) {
        std::printf("overlay failed: %s\n", overlay.error().text.c_str());
        return;
    }
    RgbaImage image(all.width(), all.height());
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = 255;
    (*overlay)->Blit(image, all);
    struct Case {
        const char* name;
        Rect dirty;
    };
    const Case cases[] = {
        {"a 600x400 selection growing by a few pixels", rectXYWH(1000, 500, 606, 406)},
        {"a 3000x1500 selection", rectXYWH(2000, 300, 3006, 1506)},
        {"the whole window", all},
    };
    for (const Case& c : cases) {
        const double ms = timeMedian(40, [&](int i) {
            image.pixels[((c.dirty.min.y + 1) * size_t(image.width) + c.dirty.min.x + 1) * 4] = uint8_t(i);
            (*overlay)->Blit(image, c.dirty);
        });
        std::printf("Overlay Blit at 7680x2160, dirty %s (%dx%d): median %.2f ms\n", c.name, c.dirty.width(),
                    c.dirty.height(), ms);
    }
}

}  // namespace

int main() {
    benchCapture();
    benchOverlayBlit();
    return 0;
}
