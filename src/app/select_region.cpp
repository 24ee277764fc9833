/*
 * Builds the overlay's state from the screen layout and the window outlines, paints a first frame,
 * then opens a layered window covering the virtual screen and runs its modal loop. Each platform
 * event is translated into the overlay's own event kind and handed to handleEvent. After it, a
 * pointer move the overlay asked for is carried out and, when asked, the picture is repainted and
 * only its dirty rectangles are blitted. The loop ends once the overlay reports done.
 */
#include "app/select_region.h"

#include "core/overlay.h"
#include "core/overlay_font.h"

namespace mivra {

namespace {

// Kinds map one to one; only Key carries the key and Shift, and Timer, like any kind not listed,
// ends up as Timer.
overlayEvent fromPlatform(const platform::OverlayEvent& e) {
    using In = platform::OverlayEvent::Kind;
    using Out = overlayEvent::Kind;
    switch (e.kind) {
        case In::LeftDown:
            return {Out::LeftDown, e.p};
        case In::LeftUp:
            return {Out::LeftUp, e.p};
        case In::MouseMove:
            return {Out::MouseMove, e.p};
        case In::RightDown:
            return {Out::RightDown, e.p};
        case In::KeyEscape:
            return {Out::KeyEscape, e.p};
        case In::Key:
            return {Out::Key, e.p, e.key, e.shift};
        case In::Timer:
            break;
    }
    return {Out::Timer, e.p};
}

}  // namespace

Selection SelectRegion(platform::Screens& screens, platform::LayeredWindows& windows, const std::string& hint,
                       const RgbaImage* frozen, const std::vector<stackedWindow>& topWindows,
                       const std::function<void()>& shown, bool loupe) {
    initOverlayFont();
    const Rect bounds = screens.VirtualScreenBounds();
    std::vector<Rect> displays = screens.DisplayBounds();
    const std::vector<Rect> outlines = windowOutlines(topWindows, displays);
    overlay ov = newOverlay(bounds, std::move(displays), hint, frozen, outlines);
    ov.loupe = loupe;

    // The first picture is ready before the window appears, so it never shows
    // an unpainted frame.
    RgbaImage img(ov.w, ov.h);
    overlayPainter painter;
    std::vector<Rect> dirty = painter.paint(ov, img);

    auto window = windows.NewOverlayWindow(bounds);
    // Without a window the selection counts as cancelled, and the caller's magnifier choice comes
    // back unchanged.
    if (!window) return {{}, false, loupe};
    platform::OverlayWindow& w = **window;
    auto show = [&] {
        for (const Rect& r : dirty) w.Blit(img, r);
    };
    show();
    bool seen = false;
    w.RunModal([&](const platform::OverlayEvent& e) {
        // The overlay's loop runs: the window is on screen.
        if (!seen && shown) shown();
        seen = true;
        const bool repaint = handleEvent(ov, fromPlatform(e));
        if (ov.movePointer) {
            w.MovePointer(*ov.movePointer);
            // Cleared at once so each requested pointer move happens only once.
            ov.movePointer.reset();
        }
        if (repaint) {
            dirty = painter.paint(ov, img);
            show();
        }
        return ov.done;
    });
    // A cancelled selection returns an empty rectangle, as Selection promises.
    if (!ov.ok) return {{}, false, ov.loupe};
    return {ov.result, true, ov.loupe};
}

}  // namespace mivra
