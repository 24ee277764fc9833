#include "web/markup_upload.h"

#include "core/image_files.h"
#include "core/markup_file.h"
#include "core/utf8_path.h"
#include "web/bindings_json.h"

namespace mivra {

namespace {

// The picture's size: from its PNG header, or by decoding when it is not a
// PNG (pictures read back may be JPEG).
std::optional<std::pair<int, int>> pictureSize(const std::filesystem::path& path) {
    if (auto size = PngFileSize(path)) return size;
    if (auto image = LoadImage(path)) return std::pair{image->width, image->height};
    return std::nullopt;
}

uploadAnswer refuse(const markupProgram& program, MarkupRefusal why) {
    struct row {
        MarkupRefusal why;
        int status;
        std::string_view key;
    };
    static constexpr row rows[] = {
        {MarkupRefusal::gone, 404, "results.mkErrGone"},   {MarkupRefusal::format, 415, "results.mkErrFormat"},
        {MarkupRefusal::size, 422, "results.mkErrSize"},   {MarkupRefusal::large, 413, "results.mkErrLarge"},
        {MarkupRefusal::write, 500, "results.mkErrWrite"},
    };
    for (const row& r : rows) {
        if (r.why == why) {
            WebJson j = WebJson::object();
            j["error"] = program.text ? program.text(r.key) : std::string(r.key);
            return {r.status, j.dump()};
        }
    }
    return {500, "{}"};
}

}  // namespace

markupUploads MakeMarkupUploads(markupProgram program, const webServer& web) {
    auto shared = std::make_shared<markupProgram>(std::move(program));
    markupUploads u;
    u.limit = [shared](int64_t id) -> uint64_t {
        auto path = shared->picture(id);
        if (!path) return 0;
        auto size = pictureSize(*path);
        return size ? MarkupBodyLimit(size->first, size->second) : 0;
    };
    u.take = [shared, &web](int64_t id, std::optional<std::string_view> body) -> uploadAnswer {
        const markupProgram& p = *shared;
        auto path = p.picture(id);
        if (!path) return refuse(p, MarkupRefusal::gone);
        auto size = pictureSize(*path);
        if (!size) return refuse(p, MarkupRefusal::gone);
        if (!body) return refuse(p, MarkupRefusal::large);
        auto bytes = std::span(reinterpret_cast<const uint8_t*>(body->data()), body->size());
        markupCheck checked = CheckMarkupUpload(bytes, size->first, size->second);
        if (!checked.image) return refuse(p, checked.refusal);
        // The page's own encoding is kept, which spares encoding a screen-sized
        // picture again; only the chunks that make the pixels go with it.
        std::optional<std::vector<uint8_t>> png = PngPixelsOnly(bytes);
        if (!png) return refuse(p, MarkupRefusal::format);
        auto dir = p.historyDir();
        if (!dir) return refuse(p, MarkupRefusal::write);
        auto written = WriteNewFile(*dir, MarkedStem(pathToUtf8(path->stem())), "png", *png);
        if (!written) return refuse(p, MarkupRefusal::write);
        // The file is the result; a clipboard another program holds does not undo it.
        if (p.toClipboard) static_cast<void>(p.toClipboard(*checked.image));
        if (p.switchTo) p.switchTo(id, *written);
        WebJson j = WebJson::object();
        j["id"] = id;
        j["name"] = pathToUtf8(written->filename());
        j["url"] = web.mediaURL(*written);
        return {200, j.dump()};
    };
    return u;
}

}  // namespace mivra
