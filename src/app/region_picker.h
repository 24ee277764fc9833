// What the screenshot and recording commands share about picking a
// rectangle: only one selection is on screen at a time, and the last
// rectangle selected can be taken again while the screens stay as they were.
//
// Thread rule: UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/geometry.h"
#include "platform/screens.h"

namespace mivra {

class RegionPicker {
public:
    // `knownChanged` hears whether a rectangle is remembered, each time that changes.
    RegionPicker(platform::Screens& screens, std::function<void(bool known)> knownChanged)
        : screens_(screens), knownChanged_(std::move(knownChanged)) {}

    // Set while a command that may show the overlay runs: tray clicks are
    // still dispatched while the overlay's loop runs, and must not start a
    // second one.
    bool busy = false;

    // Remembers a selected rectangle with the screens it was chosen on.
    void remember(const Rect& r) {
        last_ = {r, screens_.VirtualScreenBounds(), screens_.DisplayBounds(), true};
        if (knownChanged_) knownChanged_(true);
    }

    // The remembered rectangle while the screens are as they were; a change
    // of the screens makes it meaningless, and it is then forgotten rather
    // than cut from a new layout.
    std::optional<Rect> remembered() {
        if (!last_.known) return std::nullopt;
        if (screens_.VirtualScreenBounds() == last_.virtualScreen && screens_.DisplayBounds() == last_.displays) {
            return last_.rect;
        }
        last_ = {};
        if (knownChanged_) knownChanged_(false);
        return std::nullopt;
    }

    bool known() const { return last_.known; }

private:
    struct lastState {
        Rect rect;
        Rect virtualScreen;
        std::vector<Rect> displays;
        bool known = false;
    };
    platform::Screens& screens_;
    std::function<void(bool)> knownChanged_;
    lastState last_;
};

}  // namespace mivra
