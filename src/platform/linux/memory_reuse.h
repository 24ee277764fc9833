// Keeping the memory of full-screen pictures between captures. A picture of
// a 4K screen is 32 MB; taken fresh each time, every page of it faults on
// first touch (on our side and in the X server), which on a busy virtual
// machine costs more than the copying. Buffers are therefore kept while
// captures follow one another, and dropped once the program has been quiet
// for a while, so an idle tray program holds no screen-sized memory.
#pragma once

#include <functional>

namespace mivra::platform::linux_backend {

// Once per process, before the first capture: large blocks come from the
// heap and freed ones stay there until the quiet period ends (then the heap
// is trimmed). This still sets the allocator for the whole process; picture
// buffers of their own (2 MiB-aligned, huge pages) are to replace it.
void keepPictureMemory();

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
