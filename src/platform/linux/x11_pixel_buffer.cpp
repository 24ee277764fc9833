#include "platform/linux/x11_pixel_buffer.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <limits>

#include "core/picture_memory.h"

namespace mivra::platform::linux_backend {

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

bool isLittleEndianHost() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

// A segment that the kernel frees once both sides have detached: it is
// marked for removal right after the server has attached it.
XImage* createSharedImage(Display* display, Visual* visual, int depth, int width, int height, XShmSegmentInfo& shm) {
    if (!XShmQueryExtension(display)) return nullptr;
    XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, width, height);
    if (!image) return nullptr;
    const size_t size = static_cast<size_t>(image->bytes_per_line) * image->height;
    shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    // Shared memory gets no large pages here, and faulting it in page by
    // page on first touch costs far more than having the kernel fill in the
    // whole segment at once. Only advice: an older kernel refuses it.
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) madvise(shm.shmaddr, size, kPopulateWrite);
    bool attached = false;
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &shm) && trap.syncOk();
    }
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        shm.shmaddr = nullptr;
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

size_t plainSize(int width, int height) { return static_cast<size_t>(width) * height * 4; }

// Without shared memory the pixels travel through the socket into a buffer
// of picture memory, as large as a screen and as slow to fault.
XImage* createPlainImage(Display* display, Visual* visual, int depth, int width, int height) {
    const size_t size = plainSize(width, height);
    char* data = nullptr;
    try {
        data = PictureAllocator<char>().allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, data, width, height, 32, width * 4);
    if (!image) {
        PictureAllocator<char>().deallocate(data, size);
        return nullptr;
    }
    // Our bytes are B, G, R, A; Xlib reorders them if the server differs.
    image->byte_order = LSBFirst;
    return image;
}

}  // namespace

bool isBgrxVisual(const Visual* visual) {
    return visual && isLittleEndianHost() && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
}

std::unique_ptr<PixelBuffer> PixelBuffer::create(Display* display, Visual* visual, int depth, int width, int height) {
    if (!isBgrxVisual(visual) || width <= 0 || height <= 0) return nullptr;
    if (static_cast<size_t>(width) * height > std::numeric_limits<int>::max() / 4) return nullptr;
    XShmSegmentInfo shm{};
    XImage* image = createSharedImage(display, visual, depth, width, height, shm);
    if (!image) {
        shm = XShmSegmentInfo{};
        image = createPlainImage(display, visual, depth, width, height);
    }
    if (!image) return nullptr;
    if (image->bits_per_pixel != 32) {
        PixelBuffer discard(display, visual, image, shm);
        return nullptr;
    }
    return std::unique_ptr<PixelBuffer>(new PixelBuffer(display, visual, image, shm));
}

std::unique_ptr<PixelBuffer> PixelBufferSlot::take(Display* display, Visual* visual, int depth, int width, int height) {
    if (kept_ && kept_->fits(display, visual, depth, width, height)) return std::move(kept_);
    return PixelBuffer::create(display, visual, depth, width, height);
}

void PixelBufferSlot::give(std::unique_ptr<PixelBuffer> buffer) {
    if (!buffer) return;
    const auto area = [](const PixelBuffer& b) { return static_cast<size_t>(b.width()) * b.height(); };
    if (kept_ && area(*kept_) > area(*buffer)) return;
    kept_ = std::move(buffer);
}

PixelBuffer::~PixelBuffer() {
    if (shared()) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
    } else if (image_->data) {
        PictureAllocator<char>().deallocate(image_->data, plainSize(image_->width, image_->height));
    }
    image_->data = nullptr;
    XDestroyImage(image_);
}

bool PixelBuffer::get(Drawable drawable, int x, int y) {
    waitPut();
    ErrorTrap trap(display_);
    if (shared()) return XShmGetImage(display_, drawable, image_, x, y, AllPlanes) && trap.syncOk();
    XImage* got = XGetSubImage(display_, drawable, x, y, width(), height(), AllPlanes, ZPixmap, image_, 0, 0);
    return got && trap.syncOk();
}

void PixelBuffer::put(Drawable drawable, GC gc, const Rect& src, int dstX, int dstY) {
    if (src.empty()) return;
    if (shared()) {
        XShmPutImage(display_, drawable, gc, image_, src.min.x, src.min.y, dstX, dstY, src.width(), src.height(),
                     False);
        putPending_ = true;
    } else {
        XPutImage(display_, drawable, gc, image_, src.min.x, src.min.y, dstX, dstY, src.width(), src.height());
    }
    XFlush(display_);
}

void PixelBuffer::waitPut() {
    if (!putPending_) return;
    XSync(display_, False);
    putPending_ = false;
}

}  // namespace mivra::platform::linux_backend
