// Time from a press of the screenshot hotkey to the frozen, dimmed picture on
// screen. Runs against a program already started on $DISPLAY whose root window
// is one solid colour (bench/hotkey_latency.sh sets that up): each press is
// sent with XTest, and the time ends when a screen pixel leaves that colour.
// Escape closes the overlay before the next press.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

unsigned long pixelAt(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

void key(Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
}

// Polls until the pixel's value satisfies `done`; false after `limit`.
template <class Pred>
bool waitPixel(Display* d, int x, int y, Pred done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done(pixelAt(d, x, y))) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int presses = argc > 1 ? std::atoi(argv[1]) : 20;
    // Seconds without a press before one more, timed on its own (0: none).
    int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    // Away from the centre, where the hint text may sit.
    int x = w / 5, y = h - h / 5;
    unsigned long rest = pixelAt(d, x, y);

    std::vector<double> ms;
    double afterIdle = -1;
    for (int i = 0; i < presses + (idleSeconds > 0 ? 1 : 0); ++i) {
        if (i == presses) std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        auto t0 = Clock::now();
        key(d, XK_Control_L, true);
        key(d, XK_Shift_L, true);
        key(d, XK_s, true);
        key(d, XK_s, false);
        key(d, XK_Shift_L, false);
        key(d, XK_Control_L, false);
        XFlush(d);
        if (!waitPixel(
                d, x, y, [&](unsigned long p) { return p != rest; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "press %d: the overlay did not appear\n", i + 1);
            return 1;
        }
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (i < presses)
            ms.push_back(took);
        else
            afterIdle = took;
        key(d, XK_Escape, true);
        key(d, XK_Escape, false);
        XFlush(d);
        if (!waitPixel(
                d, x, y, [&](unsigned long p) { return p == rest; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "press %d: the overlay did not close\n", i + 1);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("%dx%d: %d presses, hotkey to frozen picture median %.1f ms (min %.1f, max %.1f), first %.1f ms\n", w,
                h, presses, ms[ms.size() / 2], ms.front(), ms.back(), first);
    if (afterIdle >= 0) std::printf("%dx%d: first press after %d s idle %.1f ms\n", w, h, idleSeconds, afterIdle);
    XCloseDisplay(d);
    return 0;
}
