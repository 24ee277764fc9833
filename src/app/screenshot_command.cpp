#include "app/screenshot_command.h"

#include <cstring>

#include "app/flag_guard.h"
#include "app/select_region.h"
#include "core/history.h"
#include "core/i18n.h"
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

void ScreenshotCommand::Take() {
    // Tray clicks are still dispatched while the overlay's loop runs.
    if (n_.picker.busy) return;
    FlagGuard guard(n_.picker.busy);
    // Taken now rather than when the timer would have gone off.
    showCountdown(countdown_.stop());

    platform::Screens& screens = n_.backend.screens();
    const Rect v = screens.VirtualScreenBounds();
    // The windows as they are in the picture: the click picks from what the
    // user sees frozen.
    const std::vector<stackedWindow> windows = screens.TopLevelWindows();
    auto picture = screens.CaptureRegion(v);
    if (!picture) {
        n_.errorBox(t("err.capture"));
        return;
    }
    // The results window's engine starts while the user picks the region.
    Selection sel = SelectRegion(
        screens, n_.backend.layered(), t("overlay.hint"), &*picture, windows,
        [this] { n_.warm(WarmEvent::SelectionShown); }, n_.cfg.Get().Loupe);
    n_.warm(WarmEvent::SelectionEnded);
    rememberLoupe(sel.loupe);
    if (!sel.ok) return;

    // The overlay reads the screen layout again; monitors that changed in
    // between may put the selection partly or wholly outside the picture.
    const Rect r = sel.rect.intersect(rectXYWH(v.min.x, v.min.y, picture->width, picture->height));
    if (r.empty()) return;
    n_.picker.remember(sel.rect);
    RgbaImage shot = crop(*picture, r, v.min);
    picture = Error{};  // the full-screen copy is no longer needed
    deliver(shot);
}

void ScreenshotCommand::TakeLastRegion() {
    if (n_.picker.busy) return;
    FlagGuard guard(n_.picker.busy);
    const std::optional<Rect> r = n_.picker.remembered();
    if (!r) return;
    // The results window's engine starts while the picture is taken and saved.
    n_.warm(WarmEvent::CaptureStarted);
    auto shot = n_.backend.screens().CaptureRegion(*r);
    if (!shot) {
        n_.errorBox(t("err.capture"));
        return;
    }
    deliver(*shot);
}

void ScreenshotCommand::TakeWholeScreen() {
    if (n_.picker.busy) return;
    FlagGuard guard(n_.picker.busy);
    n_.warm(WarmEvent::CaptureStarted);
    // The screens as they are at the press, as Ctrl+A in the overlay takes them.
    auto shot = n_.backend.screens().CaptureRegion(n_.backend.screens().VirtualScreenBounds());
    if (!shot) {
        n_.errorBox(t("err.capture"));
        return;
    }
    deliver(*shot);
}

void ScreenshotCommand::deliver(const RgbaImage& shot) {
    (void)n_.backend.clipboard().CopyImage(shot);
    auto path = NewHistoryPath(n_.folders.history(), "png");
    if (!path) return;
    (void)SavePNG(shot, *path);
    n_.deliver(pathToUtf8(*path));
}

void ScreenshotCommand::rememberLoupe(bool shown) {
    if (n_.cfg.Get().Loupe == shown) return;
    // A failed write is not reported: the choice still holds for this run.
    (void)n_.cfg.Change([shown](Settings& s) { s.Loupe = shown; });
}

std::string ScreenshotCommand::t(std::string_view key) const { return translate(n_.cfg.Get().Language, key); }

}  // namespace mivra
