// Memory for screen-sized pictures. A picture of a 4K screen is 32 MB, and
// fresh memory is slow to come by page by page: every 4 KiB page faults on
// first touch. Large pictures therefore get a mapping of their own that the
// system can back with large pages (on Linux 2 MiB-aligned and advised for
// transparent huge pages, on Windows a VirtualAlloc block), so a picture
// taken after a long pause is nearly as quick to fill as one taken a moment
// ago, and its memory goes back to the system the moment it is freed. The
// heap and the rest of the process keep the allocator's own settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace mivra {

// Blocks of this size or more come from a mapping of their own; smaller ones
// (icons, glyphs, small canvases) from the heap.
inline constexpr size_t kPictureMappingMin = size_t{1} << 20;

// The system's side, one file per system (src/platform/<system>/memory):
// a zeroed mapping of at least `bytes` bytes, or null; and its release.
void* MapPictureMemory(size_t bytes);
void UnmapPictureMemory(void* block, size_t bytes);

template <class T>
struct PictureAllocator {
    using value_type = T;

    PictureAllocator() = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kPictureMappingMin) return std::allocator<T>().allocate(n);
        void* block = MapPictureMemory(bytes);
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kPictureMappingMin) return std::allocator<T>().deallocate(p, n);
        UnmapPictureMemory(p, bytes);
    }

    template <class U>
    bool operator==(const PictureAllocator<U>&) const noexcept {
        return true;
    }
};

using PictureBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

}  // namespace mivra
