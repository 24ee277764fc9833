/*
 * Delays a post to the UI thread: a detached thread sleeps until `at`, then hands fn to the gate,
 * which drops it once shut.
 */
#include "app/ui_gate.h"

#include <system_error>
#include <thread>

namespace mivra {

void PostAt(std::shared_ptr<UiGate> gate, std::chrono::steady_clock::time_point at, std::function<void()> fn) {
    try {
        std::thread([gate = std::move(gate), at, fn = std::move(fn)]() mutable {
            std::this_thread::sleep_until(at);
            gate->Post(std::move(fn));
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace mivra
