/*
 * Retry schedules map the number of failures so far to the pause before the next try, or to
 * nothing once spent; RetryBudget sums a schedule's pauses and RetryTransient runs an attempt
 * under one.
 */
#include "core/retry.h"

#include <array>

namespace mivra {

using std::chrono::milliseconds;

namespace {

template <size_t N>
std::optional<milliseconds> pick(const std::array<int, N>& pauses, int failures) {
    // Failure 1 takes the first pause; zero, negative or past the end gives nothing, so clipboard
    // failure 6 waits 10 ms and failure 7 ends.
    if (failures < 1 || static_cast<size_t>(failures) > pauses.size()) return std::nullopt;
    return milliseconds(pauses[static_cast<size_t>(failures) - 1]);
}

}  // namespace

std::optional<milliseconds> ClipboardRetryDelay(int failures) {
    static constexpr std::array<int, 6> pauses{5, 5, 10, 10, 10, 10};
    return pick(pauses, failures);
}

std::optional<milliseconds> SharingRetryDelay(int failures) {
    static constexpr std::array<int, 7> pauses{50, 100, 200, 300, 400, 450, 500};
    return pick(pauses, failures);
}

std::optional<milliseconds> TrayRetryDelay(int failures) {
    // Ten tries a second apart cover a quick logon; then one every five
    // seconds up to three minutes after the first.
    constexpr int quick = 10, total = 180;
    if (failures < 1) return std::nullopt;
    if (failures <= quick) return milliseconds(1000);
    // Failure 44 gives 10 + 34 * 5 = 180 and still waits; failure 45 gives 185 and ends.
    if (quick + (failures - quick) * 5 > total) return std::nullopt;
    return milliseconds(5000);
}

milliseconds RetryBudget(RetrySchedule schedule) {
    milliseconds sum{0};
    // Ends only when the schedule returns nothing; the sharing schedule sums to 2000 ms.
    for (int failures = 1;; ++failures) {
        std::optional<milliseconds> pause = schedule(failures);
        if (!pause) return sum;
        sum += *pause;
    }
}

bool RetryTransient(const std::function<bool()>& attempt, const std::function<bool()>& transient,
                    RetrySchedule schedule, const std::function<void(milliseconds)>& sleep) {
    for (int failures = 1;; ++failures) {
        if (attempt()) return true;
        // A failure that is not transient stops at once, without a pause.
        if (!transient()) return false;
        std::optional<milliseconds> pause = schedule(failures);
        if (!pause) return false;
        sleep(*pause);
    }
}

}  // namespace mivra
