// How long the selection overlay takes to repaint during a drag over one and
// over two 4K monitors, with and without the magnifier: the state change,
// the redraw of what changed, and the copy into a window's
// blue-green-red-alpha buffer that a backend makes of the changed
// rectangles. Each benchmark reports the median and the 95th percentile of
// single repaints in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/overlay.h"
#include "core/overlay_font.h"

namespace mivra {
namespace {

RgbaImage frozenPicture(int w, int h) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.at(0, y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    }
    return img;
}

std::vector<Rect> monitors(int w, int h) {
    std::vector<Rect> out;
    for (int x = 0; x < w; x += 3840) out.push_back({{x, 0}, {std::min(x + 3840, w), h}});
    return out;
}

// What a backend does with each changed rectangle before handing it to the
// window system.
void copyToWindowBuffer(const RgbaImage& img, const Rect& r, std::vector<uint8_t>& bgra) {
    for (int y = r.min.y; y < r.max.y; ++y) {
        const uint8_t* s = img.at(r.min.x, y);
        uint8_t* d = bgra.data() + (static_cast<size_t>(y) * img.width + r.min.x) * 4;
        for (int n = r.width(); n > 0; --n, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
}

struct dragFixture {
    RgbaImage picture;
    overlay ov;
    RgbaImage img;
    overlayPainter painter;
    std::vector<uint8_t> bgra;

    dragFixture(int w, int h, bool frozen, bool loupe = false)
        : picture(frozen ? frozenPicture(w, h) : RgbaImage()), img(w, h) {
        initOverlayFont();
        ov = newOverlay({{0, 0}, {w, h}}, monitors(w, h), "Select an area with the mouse, ESC to cancel",
                        frozen ? &picture : nullptr);
        ov.loupe = loupe;
        bgra.resize(img.pixels.size());
        repaint();
        handleEvent(ov, {overlayEvent::Kind::LeftDown, {120, 90}});
        handleEvent(ov, {overlayEvent::Kind::MouseMove, {w - 300, h - 200}});
        repaint();
    }

    void repaint() {
        for (const Rect& r : painter.paint(ov, img)) copyToWindowBuffer(img, r, bgra);
    }
};

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

// Moves of a few pixels back and forth, with a timer tick every few moves
// as while a user drags at mouse rate; the loupe, when shown, follows.
void BM_DragRepaint(benchmark::State& state) {
    dragFixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0,
                  state.range(3) != 0);
    std::vector<double> ms;
    int step = 0;
    for (auto _ : state) {
        const int d = (step % 40 < 20) ? 3 : -3;
        const auto t0 = std::chrono::steady_clock::now();
        if (step % 4 == 3) {
            handleEvent(f.ov, {overlayEvent::Kind::Timer, {}});
        } else {
            handleEvent(f.ov, {overlayEvent::Kind::MouseMove, {f.ov.cur.x + d, f.ov.cur.y + d / 3 * 2}});
        }
        f.repaint();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(took.count() / 1000);
        ms.push_back(took.count());
        ++step;
    }
    report(state, ms);
}

// The first picture, drawn whole before the window appears.
void BM_FirstPaint(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool frozen = state.range(2) != 0;
    dragFixture f(w, h, frozen);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        overlayPainter fresh;
        fresh.paint(f.ov, f.img);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(took.count() / 1000);
        ms.push_back(took.count());
    }
    report(state, ms);
}

// For comparison: rebuilding and copying the whole picture on every event.
void BM_FullRepaint(benchmark::State& state) {
    dragFixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    const Rect whole{{0, 0}, {f.img.width, f.img.height}};
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        handleEvent(f.ov, {overlayEvent::Kind::MouseMove, {f.ov.cur.x + 1, f.ov.cur.y}});
        render(f.ov, f.img);
        copyToWindowBuffer(f.img, whole, f.bgra);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(took.count() / 1000);
        ms.push_back(took.count());
    }
    report(state, ms);
}

// No drag: the pointer moves between windows, and every move outlines
// another one (the worst case; moves within one window repaint nothing).
// 50 windows in a grid over the screens.
void BM_WindowOutlineRepaint(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const RgbaImage picture = frozenPicture(w, h);
    initOverlayFont();
    std::vector<Rect> windows;
    for (int i = 0; i < 50; ++i) windows.push_back(rectXYWH((i % 10) * (w / 10), (i / 10) * (h / 5), w / 12, h / 6));
    overlay ov =
        newOverlay({{0, 0}, {w, h}}, monitors(w, h), "Select an area with the mouse, ESC to cancel", &picture, windows);
    RgbaImage img(w, h);
    std::vector<uint8_t> bgra(img.pixels.size());
    overlayPainter painter;
    painter.paint(ov, img);
    std::vector<double> ms;
    int step = 0;
    for (auto _ : state) {
        const Rect& target = windows[static_cast<size_t>(step % 2 == 0 ? 22 : 23)];
        const auto t0 = std::chrono::steady_clock::now();
        handleEvent(ov, {overlayEvent::Kind::MouseMove, {target.min.x + 10 + step % 7, target.min.y + 10}});
        for (const Rect& r : painter.paint(ov, img)) copyToWindowBuffer(img, r, bgra);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(took.count() / 1000);
        ms.push_back(took.count());
        ++step;
    }
    report(state, ms);
}

// Arguments: width, height, frozen (1) or live (0).
BENCHMARK(BM_WindowOutlineRepaint)
    ->ArgNames({"w", "h"})
    ->Args({7680, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
// BM_DragRepaint: also loupe shown (1) or hidden (0).
BENCHMARK(BM_DragRepaint)
    ->ArgNames({"w", "h", "frozen", "loupe"})
    ->Args({3840, 2160, 1, 0})
    ->Args({7680, 2160, 1, 0})
    ->Args({3840, 2160, 0, 0})
    ->Args({7680, 2160, 0, 0})
    ->Args({3840, 2160, 1, 1})
    ->Args({7680, 2160, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);
BENCHMARK(BM_FullRepaint)
    ->ArgNames({"w", "h", "frozen"})
    ->Args({3840, 2160, 1})
    ->Args({7680, 2160, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FirstPaint)
    ->ArgNames({"w", "h", "frozen"})
    ->Args({3840, 2160, 1})
    ->Args({7680, 2160, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace mivra

BENCHMARK_MAIN();
