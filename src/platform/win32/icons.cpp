#include <cstring>
#include <fstream>
#include <iterator>

#include "core/icon_files.h"
#include "core/image.h"
#include "platform/win32/gdi_handles.h"

namespace mivra::platform::win32 {

namespace {

BITMAPINFO topDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

HBITMAP dibSection(int width, int height, const uint8_t* bgra) {
    BITMAPINFO info = topDown32(width, height);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return nullptr;
    std::memcpy(bits, bgra, static_cast<size_t>(width) * height * 4);
    return bitmap;
}

void premultiply(std::vector<uint8_t>& bgra) {
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        unsigned a = bgra[i + 3];
        for (size_t c = 0; c < 3; ++c) bgra[i + c] = static_cast<uint8_t>((bgra[i + c] * a + 127) / 255);
    }
}

// The AND mask: a set bit lets the screen through. Only systems that ignore
// the alpha channel look at it, so it is the alpha channel cut at zero.
std::vector<uint8_t> andMask(const RgbaImage& image) {
    const size_t stride = static_cast<size_t>((image.width + 15) / 16) * 2;  // rows are WORD aligned
    std::vector<uint8_t> mask(stride * image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y)[3] == 0) mask[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return mask;
}

// The picture of an icon as straight-alpha BGRA; empty for monochrome icons,
// which have no colour bitmap.
std::vector<uint8_t> iconPixels(HICON icon, int& width, int& height) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {};
    GdiBitmap color(info.hbmColor);
    GdiBitmap mask(info.hbmMask);
    if (!color.get()) return {};
    BITMAP bm{};
    if (!GetObjectW(color.get(), sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return {};
    width = bm.bmWidth;
    height = bm.bmHeight;
    ScreenDC dc;
    BITMAPINFO bi = topDown32(width, height);
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    if (GetDIBits(dc.get(), color.get(), 0, height, bgra.data(), &bi, DIB_RGB_COLORS) != height) return {};

    bool hasAlpha = false;
    for (size_t i = 3; i < bgra.size() && !hasAlpha; i += 4) hasAlpha = bgra[i] != 0;
    if (!hasAlpha) {
        // An icon without an alpha channel is opaque where its mask is black.
        std::vector<uint8_t> maskPixels(bgra.size());
        bi = topDown32(width, height);
        if (!mask.get() ||
            GetDIBits(dc.get(), mask.get(), 0, height, maskPixels.data(), &bi, DIB_RGB_COLORS) != height) {
            return {};
        }
        for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = maskPixels[i - 3] == 0 ? 255 : 0;
    }
    return bgra;
}

RgbaImage rgbaFromBgra(const std::vector<uint8_t>& bgra, int width, int height) {
    RgbaImage image(width, height);
    std::memcpy(image.pixels.data(), bgra.data(), bgra.size());
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
    return image;
}

// The picture sizes an icon file holds; empty when it cannot be read.
std::vector<int> pictureSizes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    char head[6 + 16 * 32];  // the directory of up to 32 pictures is plenty
    in.read(head, sizeof head);
    const auto* bytes = reinterpret_cast<const uint8_t*>(head);
    return IcoPictureSizes(std::span<const uint8_t>(bytes, static_cast<size_t>(in.gcount())));
}

// An icon of the image; `file` is where its picture came from, if anywhere.
std::unique_ptr<Win32Icon> iconOf(const RgbaImage& image, const std::filesystem::path& file) {
    if (image.empty() || !image.valid()) return nullptr;
    // Icons take straight alpha; menu bitmaps take it premultiplied.
    std::vector<uint8_t> bgra(image.pixels.begin(), image.pixels.end());
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    GdiBitmap color(dibSection(image.width, image.height, bgra.data()));
    std::vector<uint8_t> maskBits = andMask(image);
    GdiBitmap mask(CreateBitmap(image.width, image.height, 1, 1, maskBits.data()));
    if (!color.get() || !mask.get()) return nullptr;
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    HICON icon = CreateIconIndirect(&info);  // copies both bitmaps
    if (!icon) return nullptr;
    premultiply(bgra);
    return std::make_unique<Win32Icon>(icon, image.width, image.height, std::move(bgra), file);
}

}  // namespace

HBITMAP MenuPicture::bitmap(std::optional<COLORREF> colour) const {
    if (premultipliedBgra.empty()) return nullptr;
    if (!colour) return dibSection(width, height, premultipliedBgra.data());
    // Only the shape counts: the alpha channel in the one colour.
    RgbaImage shape(width, height);
    for (size_t i = 3; i < premultipliedBgra.size(); i += 4) shape.pixels[i] = premultipliedBgra[i];
    RgbaImage tinted = InColour(shape, GetRValue(*colour), GetGValue(*colour), GetBValue(*colour));
    std::vector<uint8_t> bgra(tinted.pixels.begin(), tinted.pixels.end());
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    premultiply(bgra);
    return dibSection(width, height, bgra.data());
}

std::unique_ptr<Win32Icon> loadIconFile(const std::filesystem::path& path, int pixels) {
    // Windows picks among a file's pictures by closeness and may scale a
    // smaller one up (32 for 40 pixels); asked for the exact size of one of
    // them it takes that picture as it is.
    const int picture = IconPictureSize(pixels, pictureSizes(path));
    const int asked = picture > 0 ? picture : pixels;
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, asked, asked, LR_LOADFROMFILE));
    if (!icon) return nullptr;
    int width = 0, height = 0;
    std::vector<uint8_t> bgra = iconPixels(icon, width, height);
    if (asked > pixels && !bgra.empty()) {
        // A larger picture: scaled down here, area-averaged, where Windows'
        // own stretching of an icon would drop whole rows and columns.
        DestroyIcon(icon);
        return iconOf(ScaleDown(rgbaFromBgra(bgra, width, height), pixels, pixels), path);
    }
    premultiply(bgra);
    return std::make_unique<Win32Icon>(icon, width, height, std::move(bgra), path);
}

std::unique_ptr<Win32Icon> iconFromImage(const RgbaImage& image) { return iconOf(image, {}); }

std::optional<COLORREF> menuPictureColour() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return std::nullopt;
    if (!(contrast.dwFlags & HCF_HIGHCONTRASTON)) return std::nullopt;
    return GetSysColor(COLOR_MENUTEXT);
}

}  // namespace mivra::platform::win32
