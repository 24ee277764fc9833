#include "core/overlay_font.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/embedded.h"

// Static linkage keeps the rasteriser private to this file, so another user
// of stb_truetype in the program cannot clash with it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace mivra {

namespace {

constexpr float kPixelsPerEm = 24.0f;  // 18 pt at 96 DPI
constexpr float kSmallPixelsPerEm = 15.0f;
constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kBlack{0, 0, 0, 255};

// The halo passes, in drawing order.
constexpr Point kOutlineOffsets[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

struct glyphBitmap {
    int x0 = 0, y0 = 0;  // top-left relative to the pen on the baseline
    int w = 0, h = 0;
    std::vector<uint8_t> coverage;
};

struct placedGlyph {
    const glyphBitmap* bitmap;
    int x;  // pen position in whole pixels from the text's origin
};

// Decodes UTF-8, replacing malformed sequences by U+FFFD.
std::vector<int> codepoints(std::string_view s) {
    std::vector<int> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        int cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        bool good = len > 0 && i + len <= s.size();
        for (int k = 1; good && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            good = (c >> 6) == 2;
            cp = (cp << 6) | (c & 0x3f);
        }
        out.push_back(good ? cp : 0xfffd);
        i += good ? len : 1;
    }
    return out;
}

class fontFace {
public:
    static std::unique_ptr<fontFace> parse(std::span<const unsigned char> data, float pixelsPerEm) {
        // stb_truetype trusts its input; only the face compiled into the
        // program is ever parsed, but a wrong file must not be read as one.
        if (data.size() < 12 || stbtt_GetFontOffsetForIndex(data.data(), 0) != 0) return nullptr;
        auto face = std::unique_ptr<fontFace>(new fontFace);
        if (!stbtt_InitFont(&face->info_, data.data(), 0)) return nullptr;
        face->scale_ = stbtt_ScaleForMappingEmToPixels(&face->info_, pixelsPerEm);
        int ascent = 0, descent = 0, lineGap = 0;
        stbtt_GetFontVMetrics(&face->info_, &ascent, &descent, &lineGap);
        face->ascent_ = static_cast<int>(std::lround(ascent * face->scale_));
        face->descent_ = static_cast<int>(std::lround(-descent * face->scale_));
        return face;
    }

    int ascent() const { return ascent_; }
    int descent() const { return descent_; }

    // The glyphs of `text` at their pen positions; `advance` receives the
    // whole advance width in 26.6 fixed point.
    std::vector<placedGlyph> layout(std::string_view text, int64_t& advance) {
        std::vector<placedGlyph> out;
        int64_t pen = 0;
        int previous = -1;
        for (int cp : codepoints(text)) {
            const int index = stbtt_FindGlyphIndex(&info_, cp);
            if (previous >= 0) pen += fixed(stbtt_GetGlyphKernAdvance(&info_, previous, index));
            out.push_back({&bitmap(index), static_cast<int>((pen + 32) >> 6)});
            int advanceWidth = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(&info_, index, &advanceWidth, &bearing);
            pen += fixed(advanceWidth);
            previous = index;
        }
        advance = pen;
        return out;
    }

private:
    fontFace() = default;

    int64_t fixed(int fontUnits) const { return std::llround(fontUnits * static_cast<double>(scale_) * 64.0); }

    // Rasterised glyphs are kept: the size label is redrawn on every mouse
    // move and holds only a handful of distinct glyphs.
    const glyphBitmap& bitmap(int index) {
        std::lock_guard lock(mu_);
        auto [it, fresh] = cache_.try_emplace(index);
        if (fresh) {
            glyphBitmap& g = it->second;
            unsigned char* pixels = stbtt_GetGlyphBitmap(&info_, scale_, scale_, index, &g.w, &g.h, &g.x0, &g.y0);
            if (!pixels) g.w = g.h = 0;  // blank glyphs such as the space
            g.coverage.assign(pixels, pixels + static_cast<size_t>(g.w) * g.h);
            stbtt_FreeBitmap(pixels, nullptr);
        }
        return it->second;
    }

    stbtt_fontinfo info_{};
    float scale_ = 0;
    int ascent_ = 0, descent_ = 0;
    std::mutex mu_;
    std::unordered_map<int, glyphBitmap> cache_;
};

// Process-wide: one embedded face serves every overlay and bar. Held under
// a lock and shared, so that a release never pulls it from under a draw on
// another thread.
std::mutex faceMu;
std::shared_ptr<fontFace> overlayFace, smallFace;

std::shared_ptr<fontFace> currentFace(TextSize size = TextSize::Regular) {
    std::lock_guard lock(faceMu);
    return size == TextSize::Small ? smallFace : overlayFace;
}

void compositeGlyph(RgbaImage& img, const glyphBitmap& g, int originX, int originY, RGBA c, const Rect& clip) {
    const Rect box = rectXYWH(originX + g.x0, originY + g.y0, g.w, g.h);
    const Rect v = box.intersect(clip).intersect(imageRect(img));
    for (int y = v.min.y; y < v.max.y; ++y) {
        const uint8_t* cov = g.coverage.data() + static_cast<size_t>(y - box.min.y) * g.w + (v.min.x - box.min.x);
        uint8_t* p = img.at(v.min.x, y);
        for (int x = v.min.x; x < v.max.x; ++x, ++cov, p += 4) {
            if (*cov) blendCoverage(p, c, *cov);
        }
    }
}

int baselineFor(const fontFace& face, int cy) { return cy + (face.ascent() - face.descent()) / 2; }

int measureWith(fontFace& face, std::string_view text) {
    int64_t advance = 0;
    face.layout(text, advance);
    return static_cast<int>((advance + 32) >> 6);
}

int centredStart(fontFace& face, std::string_view text, int cx) { return cx - measureWith(face, text) / 2; }

void drawOutlinedWith(fontFace& face, RgbaImage& img, int x, int y, std::string_view text, RGBA fill, RGBA outline,
                      const Rect& clip) {
    int64_t advance = 0;
    const std::vector<placedGlyph> glyphs = face.layout(text, advance);
    auto pass = [&](Point offset, RGBA c) {
        for (const placedGlyph& g : glyphs) compositeGlyph(img, *g.bitmap, x + g.x + offset.x, y + offset.y, c, clip);
    };
    for (Point offset : kOutlineOffsets) pass(offset, toRGBA(outline));
    pass({0, 0}, toRGBA(fill));
}

}  // namespace

void initOverlayFont() {
    if (currentFace() && currentFace(TextSize::Small)) return;
    auto data = EmbeddedFile("fonts/DejaVuSans.ttf");
    if (!data) return;
    std::shared_ptr<fontFace> parsed = fontFace::parse(*data, kPixelsPerEm);
    std::shared_ptr<fontFace> small = fontFace::parse(*data, kSmallPixelsPerEm);
    // Both sizes or neither, so that a text never shows at one size only.
    if (!parsed || !small) return;
    std::lock_guard lock(faceMu);
    if (!overlayFace || !smallFace) {
        overlayFace = std::move(parsed);
        smallFace = std::move(small);
    }
}

void releaseOverlayFont() {
    std::shared_ptr<fontFace> gone, goneSmall;
    std::lock_guard lock(faceMu);
    gone.swap(overlayFace);
    goneSmall.swap(smallFace);
}

int measureText(std::string_view text, TextSize size) {
    auto face = currentFace(size);
    return face ? measureWith(*face, text) : 0;
}

void drawTextOutlined(RgbaImage& img, int x, int y, std::string_view text, RGBA fill, RGBA outline) {
    drawTextOutlined(img, x, y, text, fill, outline, imageRect(img));
}

void drawTextOutlined(RgbaImage& img, int x, int y, std::string_view text, RGBA fill, RGBA outline, const Rect& clip) {
    auto face = currentFace();  // keeps the glyphs' bitmaps while they are drawn
    if (!face) return;
    drawOutlinedWith(*face, img, x, y, text, fill, outline, clip);
}

void drawTextLeftMiddle(RgbaImage& img, int x, int cy, std::string_view text, RGBA fill, RGBA outline) {
    auto face = currentFace();
    if (!face) return;
    drawTextOutlined(img, x, baselineFor(*face, cy), text, fill, outline);
}

void drawTextCentered(RgbaImage& img, std::string_view text, int cx, int cy) {
    drawTextCentered(img, text, cx, cy, imageRect(img));
}

void drawTextCentered(RgbaImage& img, std::string_view text, int cx, int cy, const Rect& clip, TextSize size) {
    auto face = currentFace(size);
    if (!face) return;
    drawOutlinedWith(*face, img, centredStart(*face, text, cx), baselineFor(*face, cy), text, kWhite, kBlack, clip);
}

Rect textCenteredBounds(std::string_view text, int cx, int cy, TextSize size) {
    auto face = currentFace(size);
    if (!face) return {};
    const int x = centredStart(*face, text, cx), y = baselineFor(*face, cy);
    int64_t advance = 0;
    Rect ink{};
    bool any = false;
    for (const placedGlyph& g : face->layout(text, advance)) {
        if (g.bitmap->w <= 0 || g.bitmap->h <= 0) continue;
        const Rect box = rectXYWH(x + g.x + g.bitmap->x0, y + g.bitmap->y0, g.bitmap->w, g.bitmap->h);
        ink = any ? Rect{{std::min(ink.min.x, box.min.x), std::min(ink.min.y, box.min.y)},
                         {std::max(ink.max.x, box.max.x), std::max(ink.max.y, box.max.y)}}
                  : box;
        any = true;
    }
    if (!any) return {};
    // The halo reaches one pixel further on every side.
    return {{ink.min.x - 1, ink.min.y - 1}, {ink.max.x + 1, ink.max.y + 1}};
}

}  // namespace mivra
