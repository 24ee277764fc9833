// One client connection of the HTTP server: reads requests one after the
// other, hands each to the handler and writes the answers.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket.h"
#include "web/http_server.h"

namespace mivra::http {

// Returns when the client closes, a time limit runs out, a request cannot be
// read or is turned away by `check` (which may be empty), or the stream is
// interrupted. `idleSince`, when given, holds while the connection waits for
// the client to send a request or the rest of its head the steady-clock time
// (in milliseconds) it began to wait, and 0 while a request is answered.
void serveConnection(net::TcpStream& stream, const Handler& handler, const LineCheck& check, const BodyLimit& bodyLimit,
                     const serverTimeouts& timeouts, std::atomic<int64_t>* idleSince = nullptr);

}  // namespace mivra::http
