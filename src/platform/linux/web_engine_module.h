// The WebKitGTK web view is built as a module of its own that the program
// loads when its first web window opens: WebKit, with the libraries it pulls
// in, would otherwise be mapped and relocated at every start and held while
// the program idles in the tray. This is what the program and the module
// agree on; both come from one build.
#pragma once

#include <memory>

#include "core/result.h"
#include "platform/web_view.h"

namespace mivra::platform::linux_backend {

// Beside the executable; the build puts a copy beside every program of the
// build that opens web windows (tests and benchmarks included).
inline constexpr const char* kWebEngineModuleFile = "mivra-webkit.so";

// The module's one exported function, with the signature of createWebView.
inline constexpr const char* kWebEngineEntry = "mivraCreateWebView";
using WebEngineEntry = Result<std::unique_ptr<WebView>>(const WebViewOptions&, std::shared_ptr<WebViewEvents>);

}  // namespace mivra::platform::linux_backend
