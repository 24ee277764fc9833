// The Windows clipboard, read back with the system's own calls.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clipboard_blocks.h"
#include "core/image.h"
#include "core/utf8_path.h"
#include "platform/win32/win32_backend.h"

// <windows.h> would turn the clipboard's CopyFile member into CopyFileW.
#undef CopyFile

namespace mivra::platform {
namespace {

using Bytes = std::vector<uint8_t>;

class ClipboardReader {
public:
    ClipboardReader() : open_(OpenClipboard(nullptr) != FALSE) {}
    ~ClipboardReader() {
        if (open_) CloseClipboard();
    }
    bool open() const { return open_; }

    // The block's bytes as the clipboard holds them; the system may round
    // the block's size up.
    std::optional<Bytes> bytes(UINT format) {
        HANDLE data = GetClipboardData(format);
        if (!data) return std::nullopt;
        auto* p = static_cast<const uint8_t*>(GlobalLock(data));
        if (!p) return std::nullopt;
        Bytes out(p, p + GlobalSize(data));
        GlobalUnlock(data);
        return out;
    }

private:
    bool open_;
};

RgbaImage pattern(int w, int h) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7);
    return img;
}

TEST(Win32Clipboard, ImageBecomesTheDibBlock) {
    auto clipboard = NativeClipboard();
    const RgbaImage image = pattern(5, 3);
    Status s = clipboard->CopyImage(image);
    ASSERT_TRUE(s.ok()) << s.error().text;
    Result<Bytes> expected = DibBlock(image);
    ASSERT_TRUE(expected.ok());

    ClipboardReader reader;
    ASSERT_TRUE(reader.open());
    std::optional<Bytes> dib = reader.bytes(CF_DIB);
    ASSERT_TRUE(dib.has_value());
    ASSERT_GE(dib->size(), expected->size());
    EXPECT_EQ(Bytes(dib->begin(), dib->begin() + static_cast<std::ptrdiff_t>(expected->size())), *expected);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP)) << "the earlier content is gone";
}

TEST(Win32Clipboard, FileBecomesADropListNamingIt) {
    auto clipboard = NativeClipboard();
    const std::filesystem::path file =
        utf8ToPath("C:\\users\\Пользователь\\Documents\\Mivra\\Mivra_2025-03-03_14-05-09.mp4");
    Status s = clipboard->CopyFile(file);
    ASSERT_TRUE(s.ok()) << s.error().text;

    ClipboardReader reader;
    ASSERT_TRUE(reader.open());
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    ASSERT_NE(drop, nullptr);
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    wchar_t name[MAX_PATH] = {};
    UINT length = DragQueryFileW(drop, 0, name, MAX_PATH);
    EXPECT_EQ(std::wstring(name, length), file.native());
}

TEST(Win32Clipboard, EmptyImageLeavesTheClipboardAlone) {
    auto clipboard = NativeClipboard();
    ASSERT_TRUE(clipboard->CopyFile(L"C:\\kept.png").ok());
    Status s = clipboard->CopyImage(RgbaImage(4, 0));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "empty image");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
}

TEST(Win32Clipboard, ClipboardHeldByAnotherIsReported) {
    auto clipboard = NativeClipboard();
    std::atomic<bool> held{false}, release{false};
    // Another program's window holds it open (Wine lets a second opening
    // with the same null owner through).
    std::thread holder([&] {
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (window && OpenClipboard(window)) {
            held = true;
            while (!release) Sleep(5);
            CloseClipboard();
        }
        held = true;
        if (window) DestroyWindow(window);
    });
    while (!held) Sleep(5);
    Status s = clipboard->CopyImage(pattern(2, 2));
    release = true;
    holder.join();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "OpenClipboard failed");
    EXPECT_TRUE(clipboard->CopyImage(pattern(2, 2)).ok()) << "and works again once released";
}

}  // namespace
}  // namespace mivra::platform
