// An HTTP/1.1 request as the server reads it and the response a handler
// fills in. File bodies are not held in memory: a response names slices of a
// file that the connection streams out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace mivra::http {

// Header names compare without regard to case.
struct caseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::map<std::string, std::string, caseInsensitiveLess>;

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Text made safe to place in HTML, attribute values included.
std::string htmlEscape(std::string_view text);

struct Request {
    std::string method;
    std::string rawPath;  // the path as sent, still escaped
    std::string path;     // the path decoded
    std::string query;    // after '?', as sent
    std::string host;     // the Host header, or the authority of an absolute target; empty when absent
    int minorVersion = 1;
    Headers headers;  // the first of repeated headers
    // The body, read only when the server was told to take one of its
    // length for this request (see BodyLimit); bodyRead says whether it was.
    std::string body;
    bool bodyRead = false;

    std::string header(std::string_view name) const;
};

// Random access to the bytes of one opened file.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads up to buffer.size() bytes at offset; fewer only at the end.
    virtual Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) = 0;
};

struct FileSlice {
    std::shared_ptr<BodySource> source;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The slice's bytes in memory.
Result<std::string> readSlice(const FileSlice& slice);

using BodyPart = std::variant<std::string, FileSlice>;

struct Response {
    int status = 200;
    Headers headers;
    std::vector<BodyPart> body;

    void setHeader(std::string_view name, std::string value) { headers[std::string(name)] = std::move(value); }
    std::string header(std::string_view name) const;
    uint64_t bodySize() const;
    // The whole body as text, file slices read in; for tests and small bodies.
    Result<std::string> bodyText() const;
};

std::string_view statusText(int status);

// The plain-text error form: the text and a line break.
void writeError(Response& res, int status, std::string_view text);

// 301 or another redirect status to `location`, with the short HTML note
// that browsers never show but other clients may.
void writeRedirect(const Request& req, Response& res, int status, const std::string& location);

}  // namespace mivra::http
