#include <gtest/gtest.h>

#include <array>

#include "core/embedded.h"
#include "core/image.h"
#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using platform::win32::Win32Icon;
using testing::TempDir;

using Bgra = std::array<uint8_t, 4>;

// The pixels of a bitmap, top row first, as blue, green, red, alpha.
std::vector<Bgra> pixelsOf(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<Bgra> pixels(static_cast<size_t>(width) * height);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(rows, height);
    return pixels;
}

std::vector<Bgra> menuPixels(const Win32Icon& icon, int size = 16) {
    HBITMAP bitmap = icon.createMenuBitmap();
    EXPECT_NE(bitmap, nullptr);
    if (!bitmap) return {};
    BITMAP bm{};
    GetObjectW(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    auto pixels = pixelsOf(bitmap, size, size);
    DeleteObject(bitmap);
    return pixels;
}

void setPixel(RgbaImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = image.at(x, y);
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

TEST(IconFromImage, KeepsColoursRowsAndTransparency) {
    RgbaImage image(16, 16);
    setPixel(image, 0, 0, 255, 0, 0, 255);    // opaque red, top left
    setPixel(image, 1, 0, 0, 255, 0, 0);      // fully transparent
    setPixel(image, 15, 15, 0, 0, 255, 128);  // half-transparent blue, bottom right
    auto icon = platform::win32::iconFromImage(image);
    ASSERT_NE(icon, nullptr);

    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon->handle(), &info));
    ASSERT_NE(info.hbmColor, nullptr);
    auto color = pixelsOf(info.hbmColor, 16, 16);
    auto mask = pixelsOf(info.hbmMask, 16, 16);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(info.fIcon);
    EXPECT_EQ(color[0], (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(color[255], (Bgra{255, 0, 0, 128}));  // icons keep straight alpha
    EXPECT_EQ(mask[0][0], 0) << "opaque pixel masked out";
    EXPECT_NE(mask[1][0], 0) << "transparent pixel not masked";

    auto menu = menuPixels(*icon);
    ASSERT_EQ(menu.size(), 256u);
    EXPECT_EQ(menu[0], (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(menu[1], (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(menu[255], (Bgra{128, 0, 0, 128}));  // menus take premultiplied alpha
}

TEST(IconFromImage, RefusesImagesThatAreNotWhole) {
    RgbaImage empty;
    RgbaImage short_(4, 4);
    short_.pixels.resize(10);
    EXPECT_EQ(platform::win32::iconFromImage(empty), nullptr);
    EXPECT_EQ(platform::win32::iconFromImage(short_), nullptr);
}

// A 16 × 16 32-bit .ico: its upper half opaque red, its lower half clear.
std::string halfRedIco() {
    std::string ico;
    auto u16 = [&](uint16_t v) { ico.append({char(v & 0xFF), char(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    };
    const uint32_t pixelBytes = 16 * 16 * 4, maskBytes = 16 * 4, header = 40;
    u16(0), u16(1), u16(1);      // ICONDIR
    ico.append({16, 16, 0, 0});  // ICONDIRENTRY
    u16(1), u16(32), u32(header + pixelBytes + maskBytes), u32(22);
    u32(header), u32(16), u32(32), u16(1), u16(32);  // BITMAPINFOHEADER
    for (int i = 0; i < 6; ++i) u32(0);
    for (int row = 15; row >= 0; --row) {  // bottom row first
        for (int x = 0; x < 16; ++x) {
            if (row < 8)
                ico.append({0, 0, char(255), char(255)});
            else
                ico.append(4, '\0');
        }
    }
    ico.append(maskBytes, '\0');
    return ico;
}

TEST(LoadIconFile, ReadsAnIconFileRightWayUpFromAnyPath) {
    TempDir dir;
    fs::path path = dir.path() / L"Żółw 😀" / "tray.ico";
    testing::writeFile(path, halfRedIco());
    auto icon = platform::win32::loadIconFile(path);
    ASSERT_NE(icon, nullptr);
    auto menu = menuPixels(*icon);
    ASSERT_EQ(menu.size(), 256u);
    EXPECT_EQ(menu[0], (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(menu[255], (Bgra{0, 0, 0, 0}));
}

TEST(LoadIconFile, LoadsTheProgramsOwnIcon) {
    auto data = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(data) << "files/app.ico is not among the embedded files";
    TempDir dir;
    fs::path path = dir.path() / "app.ico";
    testing::writeFile(path, std::string(data->begin(), data->end()));
    EXPECT_NE(platform::NativeBackend()->LoadIconFile(path), nullptr);
}

TEST(LoadIconFile, MissingOrDamagedFileGivesNoIcon) {
    TempDir dir;
    testing::writeFile(dir.path() / "damaged.ico", "not an icon at all");
    auto backend = platform::NativeBackend();
    EXPECT_EQ(backend->LoadIconFile(dir.path() / "missing.ico"), nullptr);
    EXPECT_EQ(backend->LoadIconFile(dir.path() / "damaged.ico"), nullptr);
}

}  // namespace
}  // namespace mivra
