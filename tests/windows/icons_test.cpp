/*
 * Tests the Win32 icon wrapper against pixels read back from GDI. Images become icons through
 * iconFromImage, and .ico files through loadIconFile; each result is checked through the colour
 * and mask bitmaps GetIconInfo returns and through the 32-bit bitmap createMenuBitmap makes for
 * menus. pixelsOf reads any bitmap back top row first, and halfRedIco builds a small icon file
 * byte by byte so its rows and alpha are known. The program's embedded icon is also loaded at
 * every size it may be shown at and compared with what IconPictureFor picks from the embedded
 * PNGs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/embedded.h"
#include "core/icon_files.h"
#include "core/image.h"
#include "core/png.h"
#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using mivra::kProgramIconSizes;
using platform::win32::Win32Icon;
using testing::TempDir;

using Bgra = std::array<uint8_t, 4>;

// The pixels of a bitmap, top row first, as blue, green, red, alpha.
std::vector<Bgra> pixelsOf(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for a top-down layout, so index 0 is the top left pixel and
    // x + width × y finds any other.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // GetDIBits fills this as 32-bit BI_RGB, four bytes per pixel in blue, green, red, alpha
    // order, which is the layout of Bgra.
    std::vector<Bgra> pixels(static_cast<size_t>(width) * height);
    HDC dc = GetDC(nullptr);
    // The result is the number of rows copied; fewer than height fails the test, but the vector is
    // still returned.
    int rows = GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(rows, height);
    return pixels;
}

std::vector<Bgra> menuPixels(const Win32Icon& icon, int size = 16) {
    HBITMAP bitmap = icon.createMenuBitmap();
    EXPECT_NE(bitmap, nullptr);
    // An empty vector comes back on failure, which the callers' size checks then catch.
    if (!bitmap) return {};
    BITMAP bm{};
    GetObjectW(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    auto pixels = pixelsOf(bitmap, size, size);
    // The bitmap made by createMenuBitmap is the caller's to delete once its pixels are read.
    DeleteObject(bitmap);
    return pixels;
}

void setPixel(RgbaImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = image.at(x, y);
    // RgbaImage pixels are stored red, green, blue, alpha, the reverse colour order of what GDI
    // hands back.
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
    // GetIconInfo hands out bitmaps the caller must delete, hence the DeleteObject calls right
    // after reading them.
    ASSERT_TRUE(GetIconInfo(icon->handle(), &info));
    ASSERT_NE(info.hbmColor, nullptr);
    auto color = pixelsOf(info.hbmColor, 16, 16);
    auto mask = pixelsOf(info.hbmMask, 16, 16);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(info.fIcon);
    // Index 0 is the top left pixel, so the rows were not flipped; the red 255 sits in the third
    // byte of BGRA.
    EXPECT_EQ(color[0], (Bgra{0, 0, 255, 255}));
    // Index 255 is the bottom right of 16 × 16; the half-transparent blue keeps 255 in its blue
    // byte because the icon stores straight alpha.
    EXPECT_EQ(color[255], (Bgra{255, 0, 0, 128}));  // icons keep straight alpha
    // In the mask, zero means the colour shows and non-zero means the background shows through.
    EXPECT_EQ(mask[0][0], 0) << "opaque pixel masked out";
    EXPECT_NE(mask[1][0], 0) << "transparent pixel not masked";

    auto menu = menuPixels(*icon);
    ASSERT_EQ(menu.size(), 256u);
    EXPECT_EQ(menu[0], (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(menu[1], (Bgra{0, 0, 0, 0}));
    // Premultiplied, the blue becomes 255 × 128 / 255 = 128.
    EXPECT_EQ(menu[255], (Bgra{128, 0, 0, 128}));  // menus take premultiplied alpha
}

TEST(IconFromImage, RefusesImagesThatAreNotWhole) {
    RgbaImage empty;
    RgbaImage short_(4, 4);
    // Cut to 10 bytes where 4 × 4 × 4 = 64 are needed.
    short_.pixels.resize(10);
    EXPECT_EQ(platform::win32::iconFromImage(empty), nullptr);
    EXPECT_EQ(platform::win32::iconFromImage(short_), nullptr);
}

// A 16 × 16 32-bit .ico: its upper half opaque red, its lower half clear.
std::string halfRedIco() {
    std::string ico;
    // Numbers are written low byte first, the little-endian order the .ico format stores them in.
    auto u16 = [&](uint16_t v) { ico.append({char(v & 0xFF), char(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    };
    // 1024 colour bytes, and 16 mask rows of 4 bytes each, since a row of 16 one-bit pixels is
    // padded to 32 bits.
    const uint32_t pixelBytes = 16 * 16 * 4, maskBytes = 16 * 4, header = 40;
    u16(0), u16(1), u16(1);      // ICONDIR
    // Width 16, height 16, no palette, reserved zero.
    ico.append({16, 16, 0, 0});  // ICONDIRENTRY
    // One plane, 32 bits, 40 + 1024 + 64 = 1128 bytes of image data, starting at 22, just after
    // the 6-byte header and the 16-byte entry.
    u16(1), u16(32), u32(header + pixelBytes + maskBytes), u32(22);
    // The height is 32 because an icon's bitmap header counts the colour rows and the mask rows
    // together.
    u32(header), u32(16), u32(32), u16(1), u16(32);  // BITMAPINFOHEADER
    // The six remaining header fields, from compression to the colours used and important, are
    // left at zero.
    for (int i = 0; i < 6; ++i) u32(0);
    // The bitmap is stored bottom row first, so the red rows 0 to 7 are written last; each red
    // pixel is blue 0, green 0, red 255, alpha 255.
    for (int row = 15; row >= 0; --row) {  // bottom row first
        for (int x = 0; x < 16; ++x) {
            if (row < 8)
                ico.append({0, 0, char(255), char(255)});
            else
                ico.append(4, '\0');
        }
    }
    // The mask is all zero, leaving transparency to the alpha channel.
    ico.append(maskBytes, '\0');
    return ico;
}

TEST(LoadIconFile, ReadsAnIconFileRightWayUpFromAnyPath) {
    TempDir dir;
    // The folder name holds non-ASCII letters and an emoji, so the path can only be passed on
    // whole as UTF-16.
    fs::path path = dir.path() / L"Żółw 😀" / "tray.ico";
    testing::writeFile(path, halfRedIco());
    auto icon = platform::win32::loadIconFile(path);
    ASSERT_NE(icon, nullptr);
    auto menu = menuPixels(*icon);
    ASSERT_EQ(menu.size(), 256u);
    EXPECT_EQ(menu[0], (Bgra{0, 0, 255, 255}));
    // The bottom right comes out clear, showing the bottom-up rows were read the right way up.
    EXPECT_EQ(menu[255], (Bgra{0, 0, 0, 0}));
}

TEST(LoadIconFile, LoadsTheProgramsOwnIcon) {
    auto data = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(data) << "files/app.ico is not among the embedded files";
    TempDir dir;
    fs::path path = dir.path() / "app.ico";
    testing::writeFile(path, std::string(data->begin(), data->end()));
    // The backend's LoadIconFile is called here without a size.
    EXPECT_NE(platform::NativeBackend()->LoadIconFile(path), nullptr);
}

// The program's icon file at the sizes Windows shows icons at on monitors
// of every usual scale: each comes out at exactly that size, as the file's
// picture of that size where it holds one, else as its next larger picture
// scaled down (never a smaller one scaled up).
TEST(LoadIconFile, EverySizeComesOutAtThatSizeFromThePictureNotSmaller) {
    auto data = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(data);
    TempDir dir;
    fs::path path = dir.path() / "app.ico";
    testing::writeFile(path, std::string(data->begin(), data->end()));
    std::vector<RgbaImage> drawn;
    for (int n : kProgramIconSizes) {
        auto png = EmbeddedFile("files/icons/app-" + std::to_string(n) + ".png");
        ASSERT_TRUE(png);
        auto image = DecodePNG(*png);
        ASSERT_TRUE(image.ok());
        drawn.push_back(std::move(*image));
    }
    // Each size is checked against the picture IconPictureFor chooses from the decoded PNGs for
    // that size.
    for (int pixels : {16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 96, 256}) {
        SCOPED_TRACE(pixels);
        auto icon = platform::win32::loadIconFile(path, pixels);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon->handle(), &info));
        BITMAP bm{};
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        EXPECT_EQ(bm.bmWidth, pixels);
        EXPECT_EQ(bm.bmHeight, pixels);
        EXPECT_EQ(icon->file(), path) << "kept, to be read again at another size";
        auto menu = menuPixels(*icon, pixels);
        ASSERT_EQ(menu.size(), static_cast<size_t>(pixels) * pixels);
        const RgbaImage want = IconPictureFor(drawn, pixels);
        ASSERT_EQ(want.width, pixels);
        int differ = 0;
        for (size_t i = 0; i < menu.size(); ++i) {
            const uint8_t* p = want.pixels.data() + i * 4;
            // Premultiplies a straight-alpha channel with rounding: a channel of 200 at alpha 128
            // gives (25600 + 127) / 255 = 100.
            auto pre = [&](int c) { return static_cast<uint8_t>((p[c] * p[3] + 127) / 255); };
            // want is RGBA and the menu BGRA, so channel 2 of want is compared first.
            if (menu[i] != Bgra{pre(2), pre(1), pre(0), p[3]}) ++differ;
        }
        EXPECT_EQ(differ, 0) << "pixels that are not the right picture at this size";
    }
}

// In a high-contrast theme the menu pictures are drawn in the menu text's
// colour, soft edges kept; otherwise in their own.
TEST(MenuPicture, TakesTheOneColourItIsGiven) {
    RgbaImage image(16, 16);
    setPixel(image, 0, 0, 0x34, 0x34, 0x3B, 255);  // the pictures' dark grey
    setPixel(image, 1, 0, 0xD0, 0x3A, 0x34, 128);  // a soft edge of the red one
    auto icon = platform::win32::iconFromImage(image);
    ASSERT_NE(icon, nullptr);
    // Every pixel is drawn in the given yellow with its own alpha, so its original colour no
    // longer matters.
    HBITMAP bitmap = icon->menuPicture().bitmap(RGB(255, 255, 0));
    ASSERT_NE(bitmap, nullptr);
    auto yellow = pixelsOf(bitmap, 16, 16);
    DeleteObject(bitmap);
    EXPECT_EQ(yellow[0], (Bgra{0, 255, 255, 255}));
    // 255 × 128 / 255 = 128 for red and green, while blue stays 0.
    EXPECT_EQ(yellow[1], (Bgra{0, 128, 128, 128}));  // premultiplied
    // A pixel with alpha 0 stays fully clear whatever colour is given.
    EXPECT_EQ(yellow[2], (Bgra{0, 0, 0, 0}));
    auto own = menuPixels(*icon);
    // Without a colour given, the picture keeps its own: 0x34, 0x34, 0x3B reads back with 0x3B
    // first.
    EXPECT_EQ(own[0], (Bgra{0x3B, 0x34, 0x34, 255}));
}

TEST(LoadIconFile, MissingOrDamagedFileGivesNoIcon) {
    TempDir dir;
    // The file exists but its contents are not in any icon format.
    testing::writeFile(dir.path() / "damaged.ico", "not an icon at all");
    auto backend = platform::NativeBackend();
    EXPECT_EQ(backend->LoadIconFile(dir.path() / "missing.ico"), nullptr);
    // Both a missing and a damaged file give nullptr.
    EXPECT_EQ(backend->LoadIconFile(dir.path() / "damaged.ico"), nullptr);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
