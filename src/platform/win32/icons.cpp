#include <cstring>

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

// The picture of an icon as premultiplied BGRA; empty for monochrome icons,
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
    premultiply(bgra);
    return bgra;
}

}  // namespace

HBITMAP Win32Icon::createMenuBitmap() const {
    if (pixels_.empty()) return nullptr;
    return dibSection(width_, height_, pixels_.data());
}

std::unique_ptr<Win32Icon> loadIconFile(const std::filesystem::path& path) {
    auto icon = static_cast<HICON>(
        LoadImageW(nullptr, path.c_str(), IMAGE_ICON, kSmallIconSize, kSmallIconSize, LR_LOADFROMFILE));
    if (!icon) return nullptr;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = iconPixels(icon, width, height);
    return std::make_unique<Win32Icon>(icon, width, height, std::move(pixels));
}

std::unique_ptr<Win32Icon> iconFromImage(const RgbaImage& image) {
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
    return std::make_unique<Win32Icon>(icon, image.width, image.height, std::move(bgra));
}

}  // namespace mivra::platform::win32
