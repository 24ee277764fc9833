// One client connection of the HTTP server: reads requests one after the
// other, hands each to the handler and writes the answers.
#pragma once

#include "web/http_server.h"
#include "web/socket.h"

namespace mivra::http {

// Returns when the client closes, a time limit runs out, a request cannot be
// read, or the stream is interrupted.
void serveConnection(net::TcpStream& stream, const Handler& handler, const serverTimeouts& timeouts);

}  // namespace mivra::http
