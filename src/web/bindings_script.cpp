/*
 * Builds the JavaScript text that native code runs in a page. ScriptJson serialises a WebJson
 * value recursively, and every string and object key goes through JsonQuote. BridgeScript joins
 * kBridgeHead, a literal array of the bound names and kBridgeTail into one function expression.
 * Each generated function keeps its promise callbacks under a numbered id in `pending`.
 * ReplyScript later emits a call to window.__mivraSettle with an id, which must be the id the page
 * posted for the call to be settled. PushScript and CallScript emit calls to named page functions.
 */
#include "web/bindings_script.h"

#include "core/json_text.h"

namespace mivra {

namespace {

// Walks the value depth first into one output string. Arrays and objects are written by hand so
// that strings nested inside them, and object keys, also pass through JsonQuote rather than dump.
void appendScriptJson(std::string& out, const WebJson& value) {
    switch (value.type()) {
        case WebJson::value_t::string:
            out += JsonQuote(value.get_ref<const std::string&>());
            break;
        case WebJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                appendScriptJson(out, item);
            }
            out += ']';
            break;
        }
        case WebJson::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                out += JsonQuote(it.key());
                out += ':';
                appendScriptJson(out, it.value());
            }
            out += '}';
            break;
        }
        // These two types have no JSON text of their own, so each is written as null.
        case WebJson::value_t::binary:
        case WebJson::value_t::discarded:
            out += "null";
            break;
        default:
            // Only scalars reach this branch, so dump cannot emit a string that bypassed
            // JsonQuote.
            out += value.dump();  // numbers, booleans, null
    }
}

// The page side of the bridge. `settle` is fixed on window so that page
// script cannot replace it; calls it does not know are ignored, which is
// what happens to replies that arrive after the page navigated away.
constexpr std::string_view kBridgeHead = R"JS((function (post) {
  "use strict";
  var pending = {};
  var next = 0;
  Object.defineProperty(window, "__mivraSettle", {
    value: function (id, ok, value) {
      var call = pending[id];
      if (!call) return;
      delete pending[id];
      (ok ? call.resolve : call.reject)(value);
    }
  });
  )JS";

// The head leaves the script at statement position, BridgeScript inserts the name array, and this
// text continues it. For names a and b the result reads `["a","b"].forEach(...)`. Ids come from
// ++next, so the first is 1. If post throws, the pending entry is removed and the promise is
// rejected with the message.
constexpr std::string_view kBridgeTail = R"JS(.forEach(function (name) {
    window[name] = function () {
      var params = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        var id = ++next;
        pending[id] = {resolve: resolve, reject: reject};
        try {
          post(JSON.stringify({id: id, method: name, params: params}));
        } catch (e) {
          delete pending[id];
          reject(String(e && e.message || e));
        }
      });
    };
  });
}))JS";

}  // namespace

std::string ScriptJson(const WebJson& value) {
    std::string out;
    appendScriptJson(out, value);
    return out;
}

// Each name is quoted with JsonQuote and the names are comma separated. An empty vector gives
// `[]`, which defines no functions.
std::string BridgeScript(const std::vector<std::string>& names) {
    std::string out(kBridgeHead);
    out += '[';
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += JsonQuote(names[i]);
    }
    out += ']';
    out += kBridgeTail;
    return out;
}

// The guard turns the reply into a no-op in a page where the bridge never ran. For id 7 and a
// successful value 5 the text is `window.__mivraSettle && window.__mivraSettle(7,true,5)`. On
// failure only the quoted error text is passed, with ok false.
std::string ReplyScript(int64_t id, const Result<WebJson>& result) {
    std::string out = "window.__mivraSettle && window.__mivraSettle(" + std::to_string(id);
    out += result ? ",true," + ScriptJson(result.value()) : ",false," + JsonQuote(result.error().text);
    out += ')';
    return out;
}

std::string PushScript(std::string_view function, const WebJson& arg) {
    // `function` is pasted unquoted as a property name, so it must already be a valid JavaScript
    // identifier. Only `arg` is encoded.
    std::string f(function);
    return "window." + f + " && window." + f + "(" + ScriptJson(arg) + ")";
}

std::string PushScript(std::string_view function) {
    std::string f(function);
    return "window." + f + " && window." + f + "()";
}

// Without PushScript's existence check, an undefined function raises a TypeError in the page.
std::string CallScript(std::string_view function, const WebJson& arg) {
    return "window." + std::string(function) + "(" + ScriptJson(arg) + ")";
}

}  // namespace mivra
