// The self-update's work without any user interface: asking the update
// server for the release time, downloading the new build beside the running
// executable, checking it, swapping the files, the restart helper, and the
// cleanup at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/executable_format.h"
#include "core/result.h"
#include "platform/http_client.h"

namespace mivra {

// What the update needs from the system; main makes the real one and hands
// it to the application (tests hand in their own). A hook left empty makes
// its step fail, except where noted.
struct UpdateSystem {
    std::string baseUrl;  // the update server, without a trailing "/"
    // The package's build: the package manager updates it, so it has no
    // update server and never asks one.
    bool packaged = false;
    // The running executable's path; empty when it cannot be told.
    std::function<std::filesystem::path()> currentExe;
    std::function<Status(const std::string& url, std::chrono::milliseconds timeLimit,
                         const platform::HttpGetHandlers& handlers, const platform::HttpGetOptions& options)>
        httpGet;
    // The kind of program a download must be to replace this one.
    ExecutableKind executableKind = ExecutableKind::Elf64X86;
    // Set when the build has a release key: checks the detached signature
    // of a downloaded build.
    std::function<Status(const std::filesystem::path& file, const std::string& signature)> verifySignature;
    // More checks the system makes of a downloaded build (empty: none).
    std::function<Status(const std::filesystem::path& file)> verifyBuild;
    // The restart helper's system steps.
    std::function<Status(uint32_t pid)> waitForExit;  // "gone already" is success
    // Starts the restart helper: hidden, detached from this program's
    // session, in the program's folder.
    std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& args)> startDetached;
    // Starts the new build without arguments, in its folder, detached.
    std::function<Status(const std::filesystem::path& program)> startProgram;
    std::function<uint32_t()> currentPid;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The file swap's renames; std::filesystem::rename when empty.
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// The update server's address: the environment variable MIVRA_UPDATE_URL
// when set to an https address (packagers, tests), else the build's. A value
// of another scheme is ignored and said so through `warn` (standard error
// when not given).
std::string UpdateBaseUrl(const std::string& built,
                          const std::function<void(const std::string& message)>& warn = nullptr);

// Seconds since 1970-01-01 UTC.
// `cancelled`, when given, is asked during each transfer; true ends it with
// the error "cancelled".
using Cancelled = std::function<bool()>;

Result<int64_t> remoteReleaseTime(const UpdateSystem& sys, const Cancelled& cancelled = nullptr);
Result<int64_t> localExeTime(const UpdateSystem& sys);
// True when the executable's whole seconds are strictly before the release.
Result<bool> NeedsUpdate(const UpdateSystem& sys, const Cancelled& cancelled = nullptr);

// Downloads the latest build to "<exe>.new" and checks it; the file's path.
// The callback gets (done, total) after every read, total -1 when the server
// declared no length. The download must end at its declared length and be a
// complete program for this system. Nothing is left behind on failure.
Result<std::filesystem::path> DownloadUpdate(const UpdateSystem& sys,
                                             const std::function<void(int64_t done, int64_t total)>& progress,
                                             const Cancelled& cancelled = nullptr);

// Puts the downloaded build under the executable's name and the running one
// under "<exe>.old"; the executable's path.
Result<std::filesystem::path> ReplaceRunningExe(const UpdateSystem& sys, const std::filesystem::path& downloaded);

// Starts "<exe>.old --restart-after <pid> <exe>" without waiting for it.
Status StartRestartHelper(const UpdateSystem& sys, const std::filesystem::path& exe);

// The helper's mode, selected by a first argument "--restart-after":
// (handled, its outcome).
std::pair<bool, Status> RunRestartHelper(const UpdateSystem& sys, const std::vector<std::string>& args);

// Removes "<exe>.old" and "<exe>.new", ignoring every failure.
void CleanupStaleUpdateFiles(const UpdateSystem& sys);

// "1.5 MB/s", "2 KB/s", "500 B/s"; "—" over no time.
std::string FormatSpeed(int64_t bytes, std::chrono::duration<double> elapsed);

// Go's %q of a string: quoted, with escapes for what is not printable.
std::string quoteArgument(const std::string& s);

}  // namespace mivra
