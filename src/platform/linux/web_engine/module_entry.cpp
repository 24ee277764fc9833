// The entry of the web engine module (see web_engine_module.h). Everything
// else in the module stays hidden, so its copies of shared helpers never
// stand in for the program's.
#include "platform/linux/linux_backend.h"
#include "platform/linux/web_engine_module.h"

namespace lb = mivra::platform::linux_backend;

extern "C" __attribute__((visibility("default"))) lb::WebEngineEntry mivraCreateWebView;

extern "C" mivra::Result<std::unique_ptr<mivra::platform::WebView>> mivraCreateWebView(
    const mivra::platform::WebViewOptions& options, std::shared_ptr<mivra::platform::WebViewEvents> events) {
    return lb::createWebView(options, std::move(events));
}
