// Keeping the memory of full-screen pictures between captures. A picture of
// a 4K screen is 32 MB; taken fresh from the kernel each time, every page of
// it faults on first touch, which on a busy virtual machine costs hundreds of
// milliseconds per picture. The process therefore keeps freed memory in its
// heap while captures follow one another, and hands it back once it has been
// idle for a while.
#pragma once

namespace mivra::platform::linux_backend {

// Once per process, before the first capture: large blocks come from the
// heap and freed ones stay there; a periodic check on the main loop returns
// them to the system after a minute without captures.
void keepPictureMemory();

// Called by every capture.
void notePictureUse();

}  // namespace mivra::platform::linux_backend
