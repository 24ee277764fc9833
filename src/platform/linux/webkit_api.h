// WebKitGTK's functions, looked up when the web host loads the library. The
// executable has no link to WebKit, so the tray program never maps it; only
// the web host process (web_host.h) does. Every call goes through this table
// and its types come from WebKit's own headers, so a signature cannot drift.
#pragma once

#include "core/result.h"

// After the project's headers: Xlib's macros (Status) would rewrite them.
#include <webkit2/webkit2.h>

namespace mivra::platform::linux_backend {

// The library of the API version the program is compiled against.
inline constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

#define MIVRA_WEBKIT_FUNCTIONS(X)                                  \
    X(webkit_website_data_manager_new)                             \
    X(webkit_web_context_new_with_website_data_manager)            \
    X(webkit_web_view_get_type)                                    \
    X(webkit_web_view_get_uri)                                     \
    X(webkit_web_view_load_uri)                                    \
    X(webkit_web_view_evaluate_javascript)                         \
    X(webkit_javascript_result_get_js_value)                       \
    X(jsc_value_is_string)                                         \
    X(jsc_value_to_string)                                         \
    X(webkit_navigation_policy_decision_get_navigation_action)     \
    X(webkit_navigation_action_get_request)                        \
    X(webkit_uri_request_get_uri)                                  \
    X(webkit_policy_decision_ignore)                               \
    X(webkit_user_content_manager_new)                             \
    X(webkit_user_content_manager_add_script)                      \
    X(webkit_user_content_manager_register_script_message_handler) \
    X(webkit_user_script_new)                                      \
    X(webkit_user_script_unref)

struct WebKitApi {
#define MIVRA_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
    MIVRA_WEBKIT_FUNCTIONS(MIVRA_WEBKIT_MEMBER)
#undef MIVRA_WEBKIT_MEMBER
};

// Loads the library once per process (never unloaded: GLib's types live in
// it) and resolves every function; an error when any is missing.
Result<const WebKitApi*> loadWebKit();

}  // namespace mivra::platform::linux_backend
