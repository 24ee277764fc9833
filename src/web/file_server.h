// Static file serving as browsers and media players expect it: content types,
// byte ranges (one or several), conditional requests on the modification
// time, folder listings and redirects to the canonical form of a path.
#pragma once

#include <filesystem>
#include <string_view>

#include "web/file_set.h"
#include "web/http_message.h"

namespace mivra::http {

// Serves `path` (the request's decoded path with the route's prefix removed)
// from `files`.
void serveFiles(const fileSet& files, const Request& req, std::string_view path, Response& res);

// Serves the one file at `file`, without redirects; a Content-Type already
// set on `res` is kept.
void serveFile(const std::filesystem::path& file, const Request& req, Response& res);

}  // namespace mivra::http
