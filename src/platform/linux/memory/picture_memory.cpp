#include "core/picture_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace mivra {

namespace {

// Transparent huge pages here are usually given only where advised, and only
// to 2 MiB-aligned ranges.
constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* MapPictureMemory(size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t size = roundUp(bytes, kHugePage);
    // Map a huge page more than needed, then give back what lies before the
    // first aligned address and after the block.
    const size_t span = size + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = aligned + size;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the block still works, page by page.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void UnmapPictureMemory(void* block, size_t bytes) {
    if (block) munmap(block, roundUp(bytes, kHugePage));
}

}  // namespace mivra
