/*
 * PublishFile checks the destination, then either copies the file into a folder or sends it with
 * an HTTP request, and returns the link to the published file or an Error whose text is one of a
 * fixed set of short strings. PublishErrorText maps those strings to translated messages for the
 * user. Progress goes out through publishProgress: a folder copy reports 100 once at the end, and
 * an upload reports rising whole percents while it sends.
 */
#include "app/publisher.h"

#include <fstream>
#include <random>
#include <system_error>

#include "core/i18n.h"
#include "core/utf8_path.h"

namespace mivra {

namespace fs = std::filesystem;

namespace {

// The copy's error as the user is told it. The standard library's copy can
// report a full disk as an input/output error; the space left tells them
// apart.
Error copyError(const std::error_code& ec, const fs::path& file, const fs::path& folder) {
    // Refused writes, meaning no permission or a read-only volume, are reported as "folder not
    // writable".
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system) {
        return Error{"folder not writable"};
    }
    // Most systems report a full disk with one of these two codes.
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large) return Error{"disk full"};
    // Otherwise the file's size is compared with the space left. The result is trusted only when
    // both queries succeed. For example, a 5 GB file and 2 GB available give "disk full".
    std::error_code e1, e2;
    const auto size = fs::file_size(file, e1);
    const auto space = fs::space(folder, e2);
    if (!e1 && !e2 && space.available < size) return Error{"disk full"};
    return Error{"copy failed"};
}

Result<std::string> publishToFolder(const publishTarget& t, const fs::path& file, const publishProgress& progress) {
    const fs::path folder = utf8ToPath(t.folder);
    std::error_code ec;
    // The folder must already exist; it is never created here.
    if (!fs::is_directory(folder, ec)) return Error{"folder not found"};
    const std::string name = pathToUtf8(file.filename());
    // The name is taken by creating the file exclusively: a file that turns
    // up between the look and the copy (another program, a planted link) is
    // never overwritten; the next free name is tried instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The check uses symlink_status, so a link, even one whose target is gone, counts as a
        // taken name.
        const std::string free = FreeName(name, [&](const std::string& n) {
            std::error_code e;
            return fs::exists(fs::symlink_status(folder / utf8ToPath(n), e));
        });
        const fs::path dst = folder / utf8ToPath(free);
        std::error_code copied;
        // With copy_options::none, copy_file fails with file_exists if dst exists. That failure
        // makes the copy exclusive.
        fs::copy_file(file, dst, fs::copy_options::none, copied);
        // The loop runs at most 100 times; once the attempts run out, the result is "copy failed".
        if (copied == std::errc::file_exists) continue;
        if (copied) {
            // What was written of it is no published file.
            std::error_code e;
            // Only a regular file is removed, so a link that now sits at dst is left alone.
            if (fs::is_regular_file(fs::symlink_status(dst, e))) fs::remove(dst, e);
            return copyError(copied, file, folder);
        }
        if (progress.onPercent) progress.onPercent(100);
        return FolderLink(t.linkPrefix, free);
    }
    return Error{"copy failed"};
}

Result<std::string> upload(const publishTarget& t, const fs::path& file, const publishServices& services,
                           const publishProgress& progress) {
    // The send client is checked before the headers are parsed, so its absence is the first error
    // reported.
    if (!services.send) return Error{"no upload client"};
    auto lines = ParseHeaderLines(t.headers);
    if (!lines) return lines.error();
    std::string token;
    // The credential store is read only when the header lines ask for the token. A stored but
    // empty token counts as missing.
    if (NeedsToken(*lines)) {
        if (!services.secrets) return Error{"token missing"};
        auto stored = services.secrets->Read(kPublishTokenName);
        if (!stored || stored->empty()) return Error{"token missing"};
        token = std::move(stored).value();
    }
    auto headers = HeaderLinesWithToken(*lines, token);
    if (!headers) return headers.error();

    platform::HttpSendRequest r;
    r.method = t.method;
    r.url = t.url;
    r.headers = std::move(headers).value();
    r.bodyFile = file;
    const std::string name = pathToUtf8(file.filename());
    // POST sends the file inside a multipart envelope. ChooseBoundary reads the file to pick the
    // boundary. Other methods send the raw file with a content type taken from its name.
    if (t.method == "POST") {
        std::ifstream in(file, std::ios::binary);
        if (!in) return Error{"cannot read file"};
        std::function<uint64_t()> random = services.random;
        if (!random) {
            // Without an injected generator, one seeded from random_device is used. It is held by
            // shared_ptr so the lambda stays copyable into std::function.
            random = [engine = std::make_shared<std::mt19937_64>(std::random_device{}())] { return (*engine)(); };
        }
        auto boundary = ChooseBoundary(in, random);
        if (!boundary) return boundary.error();
        multipartEnvelope e = MultipartEnvelope(*boundary, t.field, name, PublishContentType(name));
        r.contentType = e.contentType();
        r.bodyHead = std::move(e.head);
        r.bodyTail = std::move(e.tail);
    } else {
        r.contentType = PublishContentType(name);
    }
    r.maxAnswer = kMaxPublishAnswer;
    r.cancelled = progress.cancelled;
    if (progress.onPercent) {
        // Percents are integers and only rising values are passed on. For example, sending 512 of
        // 2048 bytes gives 25, and a later 25 is skipped. A total of 0 always gives 0.
        r.onProgress = [onPercent = progress.onPercent, last = -1](int64_t sent, int64_t total) mutable {
            const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 0;
            if (percent > last) {
                last = percent;
                onPercent(percent);
            }
        };
    }
    auto answer = services.send(r);
    if (!answer) return answer.error();
    // Any status outside 200–299 becomes "HTTP <status>", such as "HTTP 404".
    if (answer->status < 200 || answer->status > 299) return Error{"HTTP " + std::to_string(answer->status)};
    return ExtractLink(t.linkFrom, answer->body, answer->location);
}

}  // namespace

Result<std::string> PublishFile(const publishTarget& target, const fs::path& file, const publishServices& services,
                                const publishProgress& progress) {
    // An empty kind means no destination is set up. This is checked before validation so that case
    // gets its own error.
    if (target.kind.empty()) return Error{"no destination"};
    if (Status valid = ValidatePublishTarget(target); !valid) return valid.error();
    // Every kind other than "folder" goes to upload.
    if (target.kind == "folder") return publishToFolder(target, file, progress);
    return upload(target, file, services, progress);
}

std::string PublishErrorText(const std::string& language, const std::string& error) {
    const auto t = [&language](std::string_view key) { return translate(language, key); };
    // For "HTTP 404", the first "%d" in the text is replaced by "404" (the text after "HTTP ").
    if (error.rfind("HTTP ", 0) == 0) {
        std::string text = t("results.pubHttp");
        if (size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, error.substr(5));
        return text;
    }
    if (error == "timed out") return t("results.pubTimeout");
    if (error == "disk full") return t("results.pubFull");
    if (error == "folder not writable" || error == "folder not found") return t("results.pubFolder");
    if (error == "token missing") return t("results.pubToken");
    if (error == "no link in answer" || error == "link not http" || error == "answer too large") {
        return t("results.pubNoLink");
    }
    return t("results.pubFailed");
}

}  // namespace mivra
