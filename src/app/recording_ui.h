// What the user sees while a recording runs: the red frame around the
// recorded rectangle and the control bar with the elapsed time and the stop
// button. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "core/control_bar.h"
#include "core/geometry.h"
#include "platform/layered.h"
#include "platform/screens.h"

namespace mivra {

// The bar's state: its picture, the seconds it has counted and whether the
// pointer is over the stop button. It redraws itself on every change.
class controlBar {
public:
    // Shows the bar for `region`; without a window (it could not be made)
    // nothing is shown and nothing ticks.
    controlBar(platform::Screens& screens, platform::LayeredWindows& windows, const Rect& region,
               std::function<void()> onStop);
    controlBar(const controlBar&) = delete;
    controlBar& operator=(const controlBar&) = delete;

    const ControlBarLayout& layout() const { return layout_; }

private:
    void onEvent(const platform::ControlBarEvent& e);
    void render();

    ControlBarLayout layout_;
    RgbaImage img_;
    int seconds_ = 0;
    bool hover_ = false;
    std::function<void()> onStop_;
    std::unique_ptr<platform::ControlBarWindow> window_;
};

class RecordingUI {
public:
    RecordingUI(std::unique_ptr<platform::LayeredCanvas> frame, std::unique_ptr<controlBar> bar)
        : frame(std::move(frame)), bar(std::move(bar)) {}
    ~RecordingUI() { Close(); }
    RecordingUI(const RecordingUI&) = delete;
    RecordingUI& operator=(const RecordingUI&) = delete;

    // Removes the frame and the bar; calling it again does nothing. The bar's
    // own stop callback may call it.
    void Close();

private:
    std::unique_ptr<platform::LayeredCanvas> frame;  // null when it could not be made
    std::unique_ptr<controlBar> bar;
};

// Shows the frame just outside `region` (virtual-screen pixels, as selected)
// and the bar beside it; onStop runs when the stop button is clicked.
std::unique_ptr<RecordingUI> NewRecordingUI(platform::Screens& screens, platform::LayeredWindows& windows,
                                            const Rect& region, std::function<void()> onStop);

}  // namespace mivra
