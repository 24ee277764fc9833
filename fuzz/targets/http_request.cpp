// The head of an HTTP request as any local process may send it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view head(reinterpret_cast<const char*>(data), size);
    auto parsed = mivra::http::parseRequestHead(head);
    if (auto* req = std::get_if<mivra::http::Request>(&parsed)) {
        // The server routes on the decoded path: it always names a place below the root.
        if (!req->path.empty() && req->path.front() != '/') std::abort();
        (void)req->header("Range");
        (void)mivra::http::hasToken(req->header("Connection"), "close");
    } else if (std::get<mivra::http::badRequest>(parsed).status < 400) {
        std::abort();
    }
    return 0;
}
