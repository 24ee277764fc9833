// Work handed to the UI thread from any thread. Built into the program and
// into the web engine module alike: both post onto GLib's default context.
#include <glib.h>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {
namespace {

gboolean runInvoked(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteInvoked(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void invokeOnUiThread(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runInvoked, new std::function<void()>(std::move(fn)), deleteInvoked);
}

}  // namespace mivra::platform::linux_backend
