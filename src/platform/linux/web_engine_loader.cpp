// The program's side of the web engine module (web_engine_module.h): loads
// it on the first web window and hands every window to it.
#include <dlfcn.h>

#include <string>

#include "platform/linux/linux_backend.h"
#include "platform/linux/web_engine_module.h"

namespace mivra::platform::linux_backend {
namespace {

// Only the copy beside the executable is loaded: a module is code, so it
// must come from where the program itself came from.
Result<WebEngineEntry*> loadWebEngine() {
    auto exe = currentExecutable();
    if (!exe) return exe.error();
    std::string path = (exe->parent_path() / kWebEngineModuleFile).string();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return Error{std::string("web view not available: ") + dlerror()};
    // Never closed: windows, their threads and GLib's types live in it.
    void* entry = dlsym(module, kWebEngineEntry);
    if (!entry) return Error{"web view not available: no entry"};
    return reinterpret_cast<WebEngineEntry*>(entry);
}

}  // namespace

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options, std::shared_ptr<WebViewEvents> events) {
    static const Result<WebEngineEntry*> engine = loadWebEngine();
    if (!engine) return engine.error();
    return (*engine)(options, std::move(events));
}

}  // namespace mivra::platform::linux_backend
