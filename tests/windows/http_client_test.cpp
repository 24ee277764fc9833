// HttpGet on WinHTTP and the FFmpeg download through it, against a scripted
// loopback server.
#include "support/http_client_tests.h"
