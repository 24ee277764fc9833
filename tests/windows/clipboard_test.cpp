// The Windows clipboard, read back with the system's own calls.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
namespace MIVRA_UNITY_ID {

using Bytes = std::vector<uint8_t>;

// Holds the clipboard open for reading for the reader's whole lifetime, with no owner window, so a
// test can look at what a copy left there.
class ClipboardReader {
public:
    // open_ records whether opening worked, so the destructor closes only a clipboard this reader
    // actually opened.
    ClipboardReader() : open_(OpenClipboard(nullptr) != FALSE) {}
    ~ClipboardReader() {
        if (open_) CloseClipboard();
    }
    bool open() const { return open_; }

    // The block's bytes as the clipboard holds them; the system may round
    // the block's size up.
    std::optional<Bytes> bytes(UINT format) {
        // The handle stays the clipboard's and is never freed here; an absent format or a failed
        // lock both give nullopt.
        HANDLE data = GetClipboardData(format);
        if (!data) return std::nullopt;
        auto* p = static_cast<const uint8_t*>(GlobalLock(data));
        if (!p) return std::nullopt;
        // All GlobalSize bytes are copied, so callers compare only the prefix they expect.
        Bytes out(p, p + GlobalSize(data));
        GlobalUnlock(data);
        return out;
    }

private:
    bool open_;
};

// Alpha bytes (every fourth) are 255 and the others are i*7 cut to 8 bits: i=5 gives 35, i=40
// gives 280-256=24.
RgbaImage pattern(int w, int h) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7);
    return img;
}

// The block's size may be rounded up, so only its first DibBlock(image).size() bytes must equal
// what DibBlock builds.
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
    // The copy must replace whatever the clipboard held rather than add a format beside it.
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
    // Index 0xFFFFFFFF asks DragQueryFileW for the number of files, not a name, so exactly one
    // file must be listed.
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    wchar_t name[MAX_PATH] = {};
    // The returned length excludes the terminator, so wstring(name, length) compares the exact
    // path.
    UINT length = DragQueryFileW(drop, 0, name, MAX_PATH);
    EXPECT_EQ(std::wstring(name, length), file.native());
}

TEST(Win32Clipboard, TextBecomesUnicodeText) {
    auto clipboard = NativeClipboard();
    // An image goes in first so the final check can show that CopyText emptied it.
    ASSERT_TRUE(clipboard->CopyImage(pattern(2, 2)).ok());
    Status s = clipboard->CopyText("https://ex.test/s/\xD0\xA1.png");
    ASSERT_TRUE(s.ok()) << s.error().text;
    ClipboardReader reader;
    ASSERT_TRUE(reader.open());
    // Both GetClipboardData calls give the same handle while the reader keeps the clipboard open,
    // so the unlock matches the lock.
    auto text = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), L"https://ex.test/s/\u0421.png");
    GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB)) << "the earlier content is gone";
}

// A zero-height image is refused before the clipboard is touched, so the drop list from CopyFile
// survives.
TEST(Win32Clipboard, EmptyImageLeavesTheClipboardAlone) {
    auto clipboard = NativeClipboard();
    ASSERT_TRUE(clipboard->CopyFile(L"C:\\kept.png").ok());
    Status s = clipboard->CopyImage(RgbaImage(4, 0));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "empty image");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
}

// A second thread opens the clipboard with its own window, and the copy made meanwhile must fail
// with the open error.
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
        // held is set even when window creation or opening fails, so the main thread's wait loop
        // always ends.
        held = true;
        if (window) DestroyWindow(window);
    });
    while (!held) Sleep(5);
    Status s = clipboard->CopyImage(pattern(2, 2));
    release = true;
    holder.join();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "OpenClipboard failed");
    // After join the holder has closed the clipboard, so the same call now succeeds.
    EXPECT_TRUE(clipboard->CopyImage(pattern(2, 2)).ok()) << "and works again once released";
}

// Another program's window holding the clipboard open, on a thread of its
// own, until told to let go.
class ClipboardHolder {
public:
    // The thread empties the clipboard and leaves its own text there, so tests can tell whether a
    // later copy replaced it; the constructor returns only after ready_, so held() is settled by
    // then.
    ClipboardHolder() {
        thread_ = std::thread([this] {
            HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            bool opened = window && OpenClipboard(window);
            if (opened) {
                EmptyClipboard();
                const wchar_t text[] = L"the other's";
                HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
                if (void* p = block ? GlobalLock(block) : nullptr) {
                    std::memcpy(p, text, sizeof text);
                    GlobalUnlock(block);
                    // A successful SetClipboardData gives the block to the system, so only a
                    // refused block is freed here.
                    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
                }
            }
            // held_ is written before ready_ is signalled, and the constructor's wait on ready_
            // orders that write before any held() read.
            held_ = opened;
            SetEvent(ready_);
            WaitForSingleObject(release_, INFINITE);
            if (opened) CloseClipboard();
            if (window) DestroyWindow(window);
            SetEvent(released_);
        });
        WaitForSingleObject(ready_, INFINITE);
    }
    // The events are manual-reset, so if the test already called letGo, released_ is still
    // signalled and this second call returns at once.
    ~ClipboardHolder() {
        letGo();
        thread_.join();
        for (HANDLE e : {ready_, release_, released_}) CloseHandle(e);
    }
    bool held() const { return held_; }
    // Returns once the clipboard is closed again.
    void letGo() {
        SetEvent(release_);
        WaitForSingleObject(released_, INFINITE);
    }

private:
    // Member initializers run before the constructor body, so all three events exist before the
    // thread can use them.
    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE released_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool held_ = false;
    std::thread thread_;
};

// A copy right after another program's own: the other lets go while we
// wait between tries, and our copy lands, owned by a window of ours.
TEST(Win32Clipboard, BusyClipboardIsTriedAgain) {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.held());
    std::vector<HWND> owners;
    std::vector<std::chrono::milliseconds> pauses;
    // The open hook records each owner it is given; the pause hook releases the holder on the
    // second pause, so the tries go fail, fail, succeed: three opens and two pauses.
    auto clipboard = win32::newClipboard({
        [&](HWND owner) {
            owners.push_back(owner);
            return OpenClipboard(owner);
        },
        [&](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            // letGo blocks until the holder has closed the clipboard, so the third open cannot
            // race it.
            if (pauses.size() == 2) holder.letGo();
        },
    });
    Status s = clipboard->CopyFile(L"C:\\after.png");
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(pauses.size(), 2u);
    ASSERT_EQ(owners.size(), 3u);
    for (HWND owner : owners) {
        EXPECT_NE(owner, nullptr) << "a null owner makes SetClipboardData fail on Windows";
        // Every retry must reuse the first try's owner window.
        EXPECT_EQ(owner, owners[0]);
    }
    ClipboardReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_NE(GetClipboardData(CF_HDROP), nullptr);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "the other's content is replaced";
}

// The pause hook never sleeps, so waited is only the sum of the pauses requested, which must stay
// at or under 100 ms however many tries there are.
TEST(Win32Clipboard, ClipboardHeldThroughEveryTryIsReported) {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.held());
    std::chrono::milliseconds waited{0};
    int tries = 0;
    auto clipboard = win32::newClipboard({
        [&](HWND owner) {
            ++tries;
            return OpenClipboard(owner);
        },
        [&](std::chrono::milliseconds pause) { waited += pause; },
    });
    Status s = clipboard->CopyImage(pattern(2, 2));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "OpenClipboard failed");
    EXPECT_GT(tries, 1);
    EXPECT_LE(waited, std::chrono::milliseconds(100)) << "a copy must not hang on a busy clipboard";
    holder.letGo();
    // The failed copy never emptied the clipboard, so the holder's text is still there after it
    // lets go.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "the other's content stays";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform
