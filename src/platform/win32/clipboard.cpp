// The Windows clipboard: one format per copy, CF_DIB for a picture and
// CF_HDROP for a file; the system converts to other formats on request.
#include "platform/clipboard.h"

#include <cstring>

#include "core/clipboard_blocks.h"
#include "core/image.h"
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

class OpenedClipboard {
public:
    OpenedClipboard() : open_(OpenClipboard(nullptr) != FALSE) {}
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

Status publish(UINT format, const std::vector<uint8_t>& bytes) {
    GlobalBlock block(bytes.size());
    if (!block.get()) return Error{"GlobalAlloc failed"};
    if (Status s = fill(block, bytes); !s) return s;
    OpenedClipboard clipboard;
    if (!clipboard.open()) return Error{"OpenClipboard failed"};
    EmptyClipboard();
    if (!SetClipboardData(format, block.get())) return Error{"SetClipboardData failed"};
    (void)block.release();  // the clipboard owns it now
    return {};
}

class Win32Clipboard : public Clipboard {
public:
    Status CopyImage(const RgbaImage& image) override {
        Result<std::vector<uint8_t>> dib = DibBlock(image);
        if (!dib) return dib.error();
        return publish(CF_DIB, *dib);
    }

    Status CopyFile(const std::filesystem::path& path) override {
        Result<std::vector<uint8_t>> drop = HdropBlock(path);
        if (!drop) return drop.error();
        return publish(CF_HDROP, *drop);
    }
};

}  // namespace

std::unique_ptr<Clipboard> NativeClipboard() { return std::make_unique<Win32Clipboard>(); }

}  // namespace mivra::platform
