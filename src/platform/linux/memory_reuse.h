// Keeping the server-shared buffers of full-screen pictures between
// captures. A picture of a 4K screen is 32 MB; the buffers the X server
// fills or reads (shared memory, which gets no large pages) fault page by
// page on first touch, on our side and in the server, which on a busy
// virtual machine costs more than the copying. They are therefore kept
// while captures follow one another, and dropped once the program has been
// quiet for a while, so an idle tray program holds no screen-sized memory.
// The pictures themselves live in picture memory (core/picture_memory.h),
// which goes back to the system as soon as each is freed.
#pragma once

#include <functional>

namespace mivra::platform::linux_backend {

// Called by every capture and every overlay: the quiet period starts again.
void notePictureUse();

// `release` drops what its owner keeps for the next capture; it runs on the
// UI thread (from its main loop) once no picture has been used for the quiet
// period, after which the heap's free memory goes back to the system. The
// returned handle stops it; destroy it before what `release` touches.
class QuietPeriodRelease {
public:
    explicit QuietPeriodRelease(std::function<void()> release);
    ~QuietPeriodRelease();
    QuietPeriodRelease(const QuietPeriodRelease&) = delete;
    QuietPeriodRelease& operator=(const QuietPeriodRelease&) = delete;

private:
    int id_;
};

}  // namespace mivra::platform::linux_backend
