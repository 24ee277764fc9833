// Runs the UI thread's GLib loop until a condition holds, for tests and
// benchmarks that wait on GTK windows.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace mivra::testing {

// False when `ms` passed first. The loop sleeps between events, so other
// processes (a web engine's) get the CPU; a tick re-checks cond, which other
// threads may change.
inline bool pumpUntil(const std::function<bool()>& cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met;
}

}  // namespace mivra::testing
