// The Windows clipboard: one format per copy, CF_DIB for a picture and
// CF_HDROP for a file; the system converts to other formats on request.
#include "platform/clipboard.h"

#include <cstring>

#include "core/clipboard_blocks.h"
#include "core/image.h"
#include "core/retry.h"
#include "core/unique_resource.h"
#include "platform/win32/win32_backend.h"

// <windows.h> may have come after platform/clipboard.h and renamed the
// member below to CopyFileW again.
#undef CopyFile

namespace mivra::platform {

namespace {

// A movable, zero-filled global memory block, freed unless it was handed to
// the clipboard.
struct FreeGlobal {
    void operator()(HGLOBAL block) const { GlobalFree(block); }
};

class GlobalBlock : public UniqueResource<HGLOBAL, FreeGlobal> {
public:
    explicit GlobalBlock(size_t size) : UniqueResource(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) {}
};

// A message-only window of the calling thread, owner of the clipboard while
// we fill it: EmptyClipboard makes the opener's window the owner, and
// SetClipboardData is documented to fail when that is no window at all.
// The data stays on the clipboard after the window is gone (nothing is
// rendered late).
class OwnerWindow {
public:
    OwnerWindow() : hwnd_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~OwnerWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND get() const { return hwnd_; }

private:
    HWND hwnd_;
};

class OpenedClipboard {
public:
    // Clipboard history, remote-desktop helpers and office programs open the
    // clipboard for a moment after every change, so a refusal is tried
    // again for a few tens of milliseconds before it counts.
    OpenedClipboard(HWND owner, const win32::ClipboardCalls& calls)
        : open_(RetryTransient([&] { return calls.open(owner) != FALSE; }, [] { return true; }, ClipboardRetryDelay,
                               calls.sleep)) {}
    ~OpenedClipboard() {
        if (open_) CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;

    bool open() const { return open_; }

private:
    bool open_;
};

Status fill(const GlobalBlock& block, const std::vector<uint8_t>& bytes) {
    void* memory = GlobalLock(block.get());
    if (!memory) return Error{"GlobalLock failed"};
    std::memcpy(memory, bytes.data(), bytes.size());
    GlobalUnlock(block.get());
    return {};
}

Status publish(UINT format, const std::vector<uint8_t>& bytes, const win32::ClipboardCalls& calls) {
    GlobalBlock block(bytes.size());
    if (!block.get()) return Error{"GlobalAlloc failed"};
    if (Status s = fill(block, bytes); !s) return s;
    OwnerWindow owner;
    OpenedClipboard clipboard(owner.get(), calls);
    if (!clipboard.open()) return Error{"OpenClipboard failed"};
    EmptyClipboard();
    if (!SetClipboardData(format, block.get())) return Error{"SetClipboardData failed"};
    (void)block.release();  // the clipboard owns it now
    return {};
}

class Win32Clipboard : public Clipboard {
public:
    explicit Win32Clipboard(win32::ClipboardCalls calls) : calls_(std::move(calls)) {}

    Status CopyImage(const RgbaImage& image) override {
        Result<std::vector<uint8_t>> dib = DibBlock(image);
        if (!dib) return dib.error();
        return publish(CF_DIB, *dib, calls_);
    }

    Status CopyFile(const std::filesystem::path& path) override {
        Result<std::vector<uint8_t>> drop = HdropBlock(path);
        if (!drop) return drop.error();
        return publish(CF_HDROP, *drop, calls_);
    }

    Status CopyText(const std::string& text) override {
        const std::wstring wide = win32::toUtf16(text);
        std::vector<uint8_t> bytes((wide.size() + 1) * sizeof(wchar_t), 0);
        std::memcpy(bytes.data(), wide.data(), wide.size() * sizeof(wchar_t));
        return publish(CF_UNICODETEXT, bytes, calls_);
    }

private:
    win32::ClipboardCalls calls_;
};

}  // namespace

std::unique_ptr<Clipboard> NativeClipboard() { return win32::newClipboard({}); }

namespace win32 {

std::unique_ptr<Clipboard> newClipboard(ClipboardCalls calls) {
    if (!calls.open) calls.open = [](HWND owner) { return OpenClipboard(owner); };
    if (!calls.sleep) calls.sleep = [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); };
    return std::make_unique<Win32Clipboard>(std::move(calls));
}

}  // namespace win32

}  // namespace mivra::platform
