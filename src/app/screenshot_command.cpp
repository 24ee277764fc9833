#include <cstring>

#include "app/app.h"
#include "app/flag_guard.h"
#include "app/select_region.h"
#include "core/history.h"
#include "core/image_files.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// The part of `picture` under `r`; `origin` is where the picture's pixel
// (0, 0) lies. The caller guarantees that r lies inside the picture.
RgbaImage crop(const RgbaImage& picture, const Rect& r, Point origin) {
    RgbaImage out(r.width(), r.height());
    const size_t rowBytes = static_cast<size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.at(0, y), picture.at(r.min.x - origin.x, r.min.y - origin.y + y), rowBytes);
    }
    return out;
}

}  // namespace

void App::TakeScreenshot() {
    // Tray clicks are still dispatched while the overlay's loop runs.
    if (busy) return;
    FlagGuard guard(busy);
    // Taken now rather than when the timer would have gone off.
    showCountdown(countdown.stop());

    platform::Screens& screens = backend_.screens();
    const Rect v = screens.VirtualScreenBounds();
    // The windows as they are in the picture: the click picks from what the
    // user sees frozen.
    const std::vector<stackedWindow> windows = screens.TopLevelWindows();
    auto picture = screens.CaptureRegion(v);
    if (!picture) {
        errorBox(t("err.capture"));
        return;
    }
    // The results window's engine starts while the user picks the region.
    Selection sel = SelectRegion(
        screens, backend_.layered(), t("overlay.hint"), &*picture, windows, [this] { warm(WarmEvent::SelectionShown); },
        cfg->Get().Loupe);
    warm(WarmEvent::SelectionEnded);
    rememberLoupe(sel.loupe);
    if (!sel.ok) return;

    // The overlay reads the screen layout again; monitors that changed in
    // between may put the selection partly or wholly outside the picture.
    const Rect r = sel.rect.intersect(rectXYWH(v.min.x, v.min.y, picture->width, picture->height));
    if (r.empty()) return;
    rememberRegion(sel.rect);
    RgbaImage shot = crop(*picture, r, v.min);
    picture = Error{};  // the full-screen copy is no longer needed
    deliverScreenshot(shot);
}

void App::TakeLastRegion() {
    if (busy) return;
    FlagGuard guard(busy);
    const std::optional<Rect> r = rememberedRegion();
    if (!r) return;
    auto shot = backend_.screens().CaptureRegion(*r);
    if (!shot) {
        errorBox(t("err.capture"));
        return;
    }
    deliverScreenshot(*shot);
}

void App::TakeWholeScreen() {
    if (busy) return;
    FlagGuard guard(busy);
    // The screens as they are at the press, as Ctrl+A in the overlay takes them.
    auto shot = backend_.screens().CaptureRegion(backend_.screens().VirtualScreenBounds());
    if (!shot) {
        errorBox(t("err.capture"));
        return;
    }
    deliverScreenshot(*shot);
}

void App::deliverScreenshot(const RgbaImage& shot) {
    (void)backend_.clipboard().CopyImage(shot);
    auto path = NewHistoryPath(folders_.history(), "png");
    if (!path) return;
    (void)SavePNG(shot, *path);
    addResult(pathToUtf8(*path), false);
}

void App::rememberRegion(const Rect& r) {
    platform::Screens& screens = backend_.screens();
    lastRegion = {r, screens.VirtualScreenBounds(), screens.DisplayBounds(), true};
    if (tray) tray->SetActionEnabled(miLastRegion, true);
}

void App::rememberLoupe(bool shown) {
    if (cfg->Get().Loupe == shown) return;
    // A failed write is not reported: the choice still holds for this run.
    (void)cfg->Change([shown](Settings& s) { s.Loupe = shown; });
}

std::optional<Rect> App::rememberedRegion() {
    if (!lastRegion.known) return std::nullopt;
    platform::Screens& screens = backend_.screens();
    if (screens.VirtualScreenBounds() == lastRegion.virtualScreen && screens.DisplayBounds() == lastRegion.displays) {
        return lastRegion.rect;
    }
    lastRegion = {};
    if (tray) tray->SetActionEnabled(miLastRegion, false);
    return std::nullopt;
}

}  // namespace mivra
