#include "platform/linux/memory_reuse.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <glib.h>

namespace mivra::platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdle = std::chrono::seconds(60);
std::atomic<Clock::rep> lastUse{0};
std::atomic<bool> inUse{false};  // something kept since the last trim

gboolean trimWhenIdle(gpointer) {
    const auto since = Clock::now() - Clock::time_point(Clock::duration(lastUse.load()));
    if (inUse.load() && since >= kIdle) {
        inUse = false;
        malloc_trim(0);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void keepPictureMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks from the heap rather than their own mappings, and no
        // automatic trimming of the heap's top: the periodic check does it.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
        g_timeout_add_seconds(std::chrono::seconds(kIdle).count() / 2, trimWhenIdle, nullptr);
    });
}

void notePictureUse() {
    lastUse = Clock::now().time_since_epoch().count();
    inUse = true;
}

}  // namespace mivra::platform::linux_backend
