// The settings window's share of the application record.
#pragma once

#include <memory>
#include <mutex>

#include "web/web_window.h"

namespace mivra {

// Set on the UI thread while a settings window is open, from the moment it
// is made until its closing has been handed back to the UI thread. Other
// threads (pushes into the page) read it under `mu`.
struct settingsWindowState {
    std::mutex mu;
    std::shared_ptr<WebWindow> win;

    std::shared_ptr<WebWindow> get() {
        std::lock_guard lock(mu);
        return win;
    }
    void set(std::shared_ptr<WebWindow> w) {
        std::lock_guard lock(mu);
        win = std::move(w);
    }
};

}  // namespace mivra
