// The system clipboard: a capture is put there so it can be pasted at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

// <windows.h> renames CopyFile to CopyFileW; the member below means its own.
#ifdef CopyFile
#undef CopyFile
#endif

namespace mivra {
struct RgbaImage;
}

namespace mivra::platform {

// Callable from any thread. Each call replaces the clipboard's content.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The picture as a bitmap; an empty image fails with "empty image" and
    // leaves the clipboard as it was.
    virtual Status CopyImage(const RgbaImage& image) = 0;

    // The file as a file list, so that pasting in a file manager copies it
    // and pasting into a program that takes files inserts it.
    virtual Status CopyFile(const std::filesystem::path& path) = 0;

    // UTF-8 text, such as a published capture's link.
    virtual Status CopyText(const std::string& text) = 0;
};

// The clipboard of the platform this program was built for.
std::unique_ptr<Clipboard> NativeClipboard();

}  // namespace mivra::platform
