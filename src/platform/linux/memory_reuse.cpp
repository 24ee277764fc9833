#include "platform/linux/memory_reuse.h"

#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace mivra::platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// Released between kQuiet and kQuiet + kCheck after the last capture.
constexpr auto kQuiet = std::chrono::seconds(45);
constexpr guint kCheckSeconds = 15;

// Process-wide: the heap that malloc_trim gives back is the process's own, so
// one quiet clock and one list of releases serve every X connection's buffers.
std::atomic<Clock::rep> lastUse{0};
std::atomic<bool> keeping{false};  // something may be kept since the last release

std::mutex releasersMu;
std::map<int, std::function<void()>> releasers;
int nextId = 0;
guint checkSource = 0;

gboolean releaseWhenQuiet(gpointer) {
    const auto since = Clock::now() - Clock::time_point(Clock::duration(lastUse.load()));
    if (!keeping.load() || since < kQuiet) return G_SOURCE_CONTINUE;
    keeping = false;
    {
        std::lock_guard lock(releasersMu);
        for (auto& [id, release] : releasers) release();
    }
    // What the captures' smaller allocations left free in the heap goes
    // back too.
    malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void notePictureUse() {
    lastUse = Clock::now().time_since_epoch().count();
    keeping = true;
}

QuietPeriodRelease::QuietPeriodRelease(std::function<void()> release) {
    std::lock_guard lock(releasersMu);
    id_ = ++nextId;
    releasers.emplace(id_, std::move(release));
    if (!checkSource) checkSource = g_timeout_add_seconds(kCheckSeconds, releaseWhenQuiet, nullptr);
}

QuietPeriodRelease::~QuietPeriodRelease() {
    std::lock_guard lock(releasersMu);
    releasers.erase(id_);
}

}  // namespace mivra::platform::linux_backend
