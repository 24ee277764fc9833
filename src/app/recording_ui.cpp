/*
 * These routines draw what is on screen during a recording. NewRecordingUI builds an optional
 * frame canvas around the region and a controlBar beside it, and RecordingUI owns both until
 * Close. The bar redraws its image into its window on each event that changes it: a timer tick
 * adds one second, pointer moves toggle the hover state, and a left-button release on the stop
 * button runs the stop callback.
 */
#include "app/recording_ui.h"

#include "core/overlay_font.h"

namespace mivra {

controlBar::controlBar(platform::Screens& screens, platform::LayeredWindows& windows, const Rect& region,
                       std::function<void()> onStop)
    : layout_(controlBarLayout(region, screens.VirtualScreenBounds(), measureText("00:00"))),
      img_(layout_.width(), layout_.height()),
      onStop_(std::move(onStop)) {
    auto window = windows.NewControlBarWindow(layout_.bounds, layout_.stopBtn,
                                              [this](const platform::ControlBarEvent& e) { onEvent(e); });
    // When there is no window, nothing is rendered and no events arrive, so the counter never
    // ticks.
    if (!window) return;
    window_ = std::move(window).value();
    render();
}

void controlBar::render() {
    renderControlBar(img_, layout_, seconds_, hover_);
    if (window_) window_->Blit(img_);
}

void controlBar::onEvent(const platform::ControlBarEvent& e) {
    using Kind = platform::ControlBarEvent::Kind;
    switch (e.kind) {
        case Kind::Timer:
            // Elapsed time is the number of timer events received, not a reading of a clock.
            ++seconds_;
            render();
            break;
        case Kind::MouseMove: {
            const bool over = layout_.stopBtn.contains(e.p);
            // The bar is redrawn only when the hover state actually changes.
            if (over == hover_) break;
            hover_ = over;
            render();
            break;
        }
        case Kind::MouseLeave:
            if (!hover_) break;
            hover_ = false;
            render();
            break;
        case Kind::LeftUp:
            if (layout_.stopBtn.contains(e.p) && onStop_) {
                // Stopping closes this bar: nothing of it is touched after.
                auto stop = onStop_;
                stop();
            }
            break;
    }
}

void RecordingUI::Close() {
    // Both members are null after the first call, so a second call does nothing.
    if (frame) {
        frame->Destroy();
        frame.reset();
    }
    bar.reset();
}

std::unique_ptr<RecordingUI> NewRecordingUI(platform::Screens& screens, platform::LayeredWindows& windows,
                                            const Rect& region, std::function<void()> onStop) {
    // The font is set up before the bar is built, because the bar's layout measures text.
    initOverlayFont();
    std::unique_ptr<platform::LayeredCanvas> frame;
    // If the frame canvas cannot be made, the frame stays null and the bar is still shown.
    if (auto canvas = windows.NewLayeredCanvas(recordingFrameBounds(region))) {
        frame = std::move(canvas).value();
        frame->Blit(recordingFrameImage(region));
    }
    auto bar = std::make_unique<controlBar>(screens, windows, region, std::move(onStop));
    return std::make_unique<RecordingUI>(std::move(frame), std::move(bar));
}

}  // namespace mivra
