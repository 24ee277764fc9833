// Trying a system call again when another program holds what it needs for a
// moment: the clipboard (clipboard history, remote-desktop helpers and office
// programs open it after every change), a file (the indexer, the thumbnailer
// and virus scanners open new files), the notification area (Explorer is
// still starting when the Run key starts us). Each schedule is a list of
// pauses; the decision of whether and how long to wait is pure, so it is
// tested without any of those programs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace mivra {

// The pause before the next try after `failures` failed tries (1 after the
// first), or none: give up.
using RetrySchedule = std::optional<std::chrono::milliseconds> (*)(int failures);

// Opening the clipboard: a few tens of milliseconds in all, short enough
// that the command still feels immediate.
std::optional<std::chrono::milliseconds> ClipboardRetryDelay(int failures);

// Renaming a file that another program has open: about two seconds in all,
// the pauses growing so that the last tries wait longest.
std::optional<std::chrono::milliseconds> SharingRetryDelay(int failures);

// Adding the notification icon while the shell is not ready: every second
// at first, then every five, for three minutes. The shell's "taskbar
// created" broadcast adds it too, whenever it comes.
std::optional<std::chrono::milliseconds> TrayRetryDelay(int failures);

// The sum of a schedule's pauses.
std::chrono::milliseconds RetryBudget(RetrySchedule schedule);

// Runs `attempt` until it succeeds; after a failure that `transient` calls
// passing it sleeps the schedule's next pause and tries again, until the
// schedule gives up. Whether the last try succeeded.
bool RetryTransient(const std::function<bool()>& attempt, const std::function<bool()>& transient,
                    RetrySchedule schedule, const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace mivra
