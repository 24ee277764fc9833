// Running the whole application over a test backend, for the tests of how
// the App wires its features.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "app/app.h"

namespace mivra::testing {

// Builds the App over `backend` (a fake, or a real one with a scripted
// loop: anything with `folders` and `loopScript`) and runs its loop with
// `script` as the first step; the loop then runs what was posted and ends
// when nothing is left. `app` is set before the loop starts, so that the
// script can use it.
template <class TestBackend>
void runApp(TestBackend& backend, const AppServices& services, std::function<void()> script,
            std::unique_ptr<App>& app) {
    backend.loopScript = std::move(script);
    auto made = App::NewApp(backend, backend.folders, "", "", services);
    ASSERT_TRUE(made);
    app = std::move(made).value();
    ASSERT_TRUE(app->Run());
}

}  // namespace mivra::testing
