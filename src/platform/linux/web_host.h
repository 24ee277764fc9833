// The web host: the process that shows the program's web windows. WebKit
// and the libraries it pulls in are loaded there only, so the tray program
// stays small, and the host ends a while after its last window closed, which
// gives all the engine's memory back. The host is the program's own
// executable started in a mode of its own, so it is always the same build as
// the program that asks it for windows.
//
// The two talk over a socket pair, one JSON object a line. The program may
// send {"op":"warm","data":folder} first, to have the engine's web process
// started before any window; it sends {"op":"create","id":N, options...}, then "navigate" (url), "eval"
// (script), "focus", "close" (as the user would) and the answers to a close
// request, "destroy" and "beep". The host sends {"op":"ready","protocol":P}
// once it can show windows, then per window "message" (text), "closeRequest"
// and "closed". A host that ends, however, closes its windows for the
// program; the next window starts a new one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace mivra::platform::linux_backend {

// `<executable> --web-host <fd>`: the host's end of the socket pair.
inline constexpr const char* kWebHostArgument = "--web-host";
inline constexpr int kWebHostFd = 3;

// What the host says it speaks; the program refuses a host that says
// anything else.
inline constexpr const char* kWebHostProtocol = "mivra-web-host/1";

// How long the host outlives its last window: reopening a window soon after
// closing one stays fast, and the memory goes back soon after.
inline constexpr std::chrono::seconds kWebHostIdleExit{30};
// Set in tests (milliseconds) to wait less.
inline constexpr const char* kWebHostIdleVariable = "MIVRA_WEB_HOST_IDLE_MS";

// The host's main: serves the program on fd until the program closes its
// end. The exit code of the host process.
int runWebHost(int fd);

// Either side's reading: appends `n` bytes to `pending` and hands each whole
// line that is a JSON object to `handle`, keeping an unfinished line for the
// next read. A line that is no object, or whose fields are of the wrong type
// (a json exception out of `handle`), is dropped.
void takeMessages(std::string& pending, const char* data, size_t n,
                  const std::function<void(const nlohmann::json&)>& handle);

// The running host's process id, 0 when none runs (for tests and
// benchmarks).
pid_t webHostProcess();

}  // namespace mivra::platform::linux_backend
