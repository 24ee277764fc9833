// Script text that native code hands to a page: the bridge that defines the
// bound functions, the replies that settle their promises, and the pushes.
// Every value placed into a script is JSON-encoded with JsonQuote's escaping,
// so no page data can end a string or a script element early.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "web/bindings_json.h"

namespace mivra {

// `value` as JSON text that is also safe inside script and HTML.
std::string ScriptJson(const WebJson& value);

// A JavaScript function expression taking one argument, `post`, a function
// that hands a text message to the native side. Called at the start of a
// document, it defines each of `names` as a global function returning a
// promise and posting {id, method, params} for every call.
std::string BridgeScript(const std::vector<std::string>& names);

// Settles the page's promise of call `id`: resolved with the value, or
// rejected with the error's text.
std::string ReplyScript(int64_t id, const Result<WebJson>& result);

// "window.f && window.f(arg)": calls the page function only when the page
// defines it, so a push before the page has loaded does nothing.
std::string PushScript(std::string_view function, const WebJson& arg);
std::string PushScript(std::string_view function);

// "window.f(arg)", for the one push whose page always defines it.
std::string CallScript(std::string_view function, const WebJson& arg);

}  // namespace mivra
