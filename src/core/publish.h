// Publishing a capture to the one destination the user has set up: a folder
// (synced or served by a web server) or an upload address. The pure rules:
// what a destination may be, the header lines of an upload, the multipart
// body, a free name in a folder and where the link is in an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/settings.h"

namespace mivra {

// The answer of an upload is read up to this size; a longer one is an error.
inline constexpr size_t kMaxPublishAnswer = 1 << 20;

// A header value holding this text has the secret token put in its place,
// once, when the upload is made: "Authorization: Bearer {token}". The token
// itself lives in the system's credential store, never in the settings.
inline constexpr std::string_view kTokenPlaceholder = "{token}";

// The settings' destination as one record.
struct publishTarget {
    std::string kind;  // "", "folder" or "upload"
    std::string folder;
    std::string linkPrefix;
    std::string url;
    std::string method;  // "POST" (a multipart form) or "PUT" (the raw file)
    std::string field;   // the form field of a POST
    std::string headers;
    std::string linkFrom;  // "body", "location" or a JSON path such as "data.url"
};
publishTarget PublishTargetOf(const Settings& s);

// Whether the settings name a destination at all (a kind other than "").
// Whether that destination is usable is ValidatePublishTarget's to say.
bool HasPublishTarget(const Settings& s);

// One extra header line of an upload.
struct headerLine {
    std::string name;
    std::string value;
};

// The text of `publishHeaders`: one "Name: value" a line, blank lines
// skipped, surrounding blanks trimmed. Refused: a line without a colon or
// with a name that is not an HTTP token ("bad header line"); a value with
// control characters ("bad header value"); the headers the upload sets
// itself (Host, Content-Length, Content-Type, Transfer-Encoding,
// Connection, Expect: "header not allowed"); the placeholder on more than
// one line ("token used twice").
Result<std::vector<headerLine>> ParseHeaderLines(std::string_view text);

// Whether one of the header lines asks for the secret token.
bool NeedsToken(const std::vector<headerLine>& lines);

// The lines as "Name: value" with the placeholder replaced by `token`. A
// token with control characters would split the header: "bad token".
Result<std::vector<std::string>> HeaderLinesWithToken(const std::vector<headerLine>& lines, std::string_view token);

// "http://" or "https://" (any case) followed by a host: the only links the
// clipboard receives.
bool IsHttpLink(std::string_view text);

// Whether `linkFrom` is "body", "location" or a JSON path: names and array
// indexes separated by dots, none empty.
bool IsLinkSource(std::string_view linkFrom);

// Checks a destination before it is saved or used. Kind "" is always valid.
// Folder: an absolute folder and an http(s) link prefix. Upload: an https
// address without user name or password, "POST" with a field name or
// "PUT", header lines that parse, a link source. Errors: "unknown kind",
// "folder missing", "folder not absolute", "bad link prefix", "https
// required", "credentials in address", "unknown method", "field missing",
// "bad link source", or the header lines' own.
Status ValidatePublishTarget(const publishTarget& t);

// What the confirmation before a first publish names: the upload address's
// host (with its port, if any) or the folder.
std::string PublishPlace(const publishTarget& t);

// The link in an upload's answer: the whole body trimmed ("body"), the
// Location header ("location") or the string at a JSON path of the body.
// Errors: "answer too large" (over kMaxPublishAnswer), "no link in answer"
// (empty, no such path, not a string), "link not http" (not an http(s) link,
// or with spaces or control characters in it).
Result<std::string> ExtractLink(std::string_view linkFrom, std::string_view body, std::string_view location);

// The multipart/form-data envelope of one file: the body is `head`, the
// file's bytes, then `tail`.
struct multipartEnvelope {
    std::string boundary;
    std::string head;
    std::string tail;
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

// The envelope for a file under `fieldName` and `fileName`; quotes and line
// breaks in either are escaped as %22, %0D and %0A, so neither can end the
// part's header. `boundary` must not occur in the file (ChooseBoundary).
multipartEnvelope MultipartEnvelope(std::string_view boundary, std::string_view fieldName, std::string_view fileName,
                                    std::string_view contentType);

// A boundary that does not occur in `file` (read to its end): random
// letters and digits from `random`, drawn again while the file holds them.
// Error "read failed" when the file cannot be read.
Result<std::string> ChooseBoundary(std::istream& file, const std::function<uint64_t()>& random);

// The content type of a published file, by its extension.
std::string PublishContentType(std::string_view fileName);

// `name`, or the first of "stem-2.ext", "stem-3.ext", ... that `taken` says
// is free.
std::string FreeName(std::string_view name, const std::function<bool(const std::string&)>& taken);

// The link of a file published to a folder: the prefix followed by the
// URL-encoded name (letters, digits and - _ . ~ stay).
std::string FolderLink(std::string_view prefix, std::string_view name);

}  // namespace mivra
