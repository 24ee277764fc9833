#include "core/picture_memory.h"

#include <windows.h>

namespace mivra {

// Large pages would need a privilege the user rarely holds; a block of its
// own still comes committed in one call and goes back whole when released.
void* MapPictureMemory(size_t bytes) {
    if (bytes == 0) return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPictureMemory(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace mivra
