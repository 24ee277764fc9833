// How GTK and WebKit draw on a machine without a GPU, chosen through the
// environment before either library first looks.
#include <glob.h>

#include <cstdlib>
#include <mutex>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {
namespace {

// Process-wide because the environment GTK reads is; written once, before
// other threads start.
bool gtkGlSetHere = false;

}  // namespace

void preferSharedMemoryRendering() {
    static std::once_flag once;
    std::call_once(once, [] {
        glob_t nodes{};
        const bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
        globfree(&nodes);
        if (gpu) return;
        // Without a GPU render node, WebKit's DMA-BUF renderer falls back to
        // software buffers by a slow path: a window then takes three times as
        // long to show its page. A setting the user made wins.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        // GTK asks GLX at display open which visuals suit GL, which loads the
        // software GL driver, Mesa's llvmpipe with LLVM: 50 MB held from the
        // start for nothing, since neither GTK's widgets nor WebKit's shared
        // memory buffers draw through GTK's GL. WebKit's own processes still
        // use GL as they see fit.
        if (!getenv("GDK_GL")) {
            setenv("GDK_GL", "disable", 1);
            gtkGlSetHere = true;
        }
    });
}

void displayOpened() {
    // GTK has read its setting; the programs started later (FFmpeg, a file
    // manager, WebKit's processes) must not inherit it.
    if (gtkGlSetHere) unsetenv("GDK_GL");
}

}  // namespace mivra::platform::linux_backend
