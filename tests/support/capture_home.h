// What the capture commands share, built over a fake backend as the App
// builds it, for the tests that build a command alone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/capture_needs.h"
#include "app/region_picker.h"
#include "app/tray_menu.h"
#include "app/ui_gate.h"
#include "core/config.h"
#include "support/fake_backend.h"

namespace mivra::testing {

struct CaptureHome {
    std::unique_ptr<Config> cfg;
    std::unique_ptr<platform::MainWindow> mw;
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<RegionPicker> picker;

    // The settings from the backend's config folder, the main window whose
    // loop runs `script` first, the gate open on it, the tray (not shown
    // yet) and the picker that tells the tray when a region is known. Call
    // through ASSERT_NO_FATAL_FAILURE.
    void build(FakeBackend& backend, std::function<void()> script) {
        auto loaded = LoadConfig(backend.folders.config);
        ASSERT_TRUE(loaded);
        cfg = std::move(loaded).value();
        backend.loopScript = std::move(script);
        auto made = backend.CreateMainWindow();
        ASSERT_TRUE(made);
        mw = std::move(made).value();
        gate->Open(*mw);
        tray = std::make_unique<TrayMenu>(backend, *cfg, nullptr);
        picker = std::make_unique<RegionPicker>(backend.screens(),
                                                [this](bool known) { tray->SetLastRegionEnabled(known); });
    }

    CaptureNeeds needs(FakeBackend& backend, std::function<void(WarmEvent)> warm,
                       std::function<void(const std::string&)> deliver,
                       std::function<void(const std::string&)> errorBox) {
        return {backend,
                backend.folders,
                *cfg,
                gate,
                *picker,
                *tray,
                std::move(warm),
                std::move(deliver),
                std::move(errorBox)};
    }

    // Shows the tray with `actions` and runs the loop until nothing is left;
    // then posts reach nobody. Call through ASSERT_NO_FATAL_FAILURE.
    void run(TrayActions actions) {
        ASSERT_TRUE(tray->Show(*mw, std::move(actions)));
        mw->RunLoop();
        gate->Shut();
    }

    // Lets go of it all, users first.
    void reset() {
        picker.reset();
        tray.reset();
        mw.reset();
        cfg.reset();
    }
};

}  // namespace mivra::testing
