/*
 * Answers page messages that call native bindings. parseCall accepts only a JSON object with an
 * integer id. Handle finds the binding named by method, runs it on params and passes the result or
 * error, with that id, to ReplyScript for the reply script. Refuse sends back an error without
 * running anything. Any other message gets an empty string.
 */
#include "web/bindings.h"

#include <optional>
#include <utility>

#include "web/bindings_script.h"

namespace mivra {

namespace bindings_detail {

// Names the kind received, e.g. 1.5 wanted as an integer gives "cannot decode number 1.5 as
// integer".
Error cannotDecode(const WebJson& j, std::string_view want) {
    std::string got;
    switch (j.type()) {
        case WebJson::value_t::boolean:
            got = "boolean";
            break;
        case WebJson::value_t::string:
            got = "string";
            break;
        case WebJson::value_t::array:
            got = "array";
            break;
        case WebJson::value_t::object:
            got = "object";
            break;
        default:
            got = "number " + j.dump();
    }
    return Error{"cannot decode " + got + " as " + std::string(want)};
}

// Nesting builds a path, e.g. "argument 2: [0]: cannot decode string as integer".
Error within(std::string_view where, const Error& inner) { return Error{std::string(where) + ": " + inner.text}; }

}  // namespace bindings_detail

std::vector<std::string> Bindings::Names() const {
    std::vector<std::string> names;
    names.reserve(binds_.size());
    for (const auto& [name, fn] : binds_) names.push_back(name);
    return names;
}

namespace {

// The call a page message carries, and its ID; nothing when it is not one.
std::optional<std::pair<WebJson, int64_t>> parseCall(std::string_view message) {
    // Exceptions are off, so malformed text yields a discarded value, which is no object.
    WebJson call = WebJson::parse(message, nullptr, false);
    if (!call.is_object()) return std::nullopt;
    auto id = call.find("id");
    if (id == call.end() || !id->is_number_integer()) return std::nullopt;
    const int64_t n = id->get<int64_t>();
    return std::pair{std::move(call), n};
}

}  // namespace

std::string Bindings::Handle(std::string_view message) const {
    auto parsed = parseCall(message);
    if (!parsed) return {};
    auto& [call, id] = *parsed;
    auto method = call.find("method");
    auto params = call.find("params");
    const Binding* fn = nullptr;
    if (method != call.end() && method->is_string()) {
        auto it = binds_.find(method->get<std::string>());
        if (it != binds_.end()) fn = &it->second;
    }
    if (!fn) return ReplyScript(id, Error{"unknown function"});
    // Missing params becomes an empty array, which only a zero-argument binding accepts.
    return ReplyScript(id, (*fn)(params == call.end() ? WebJson::array() : *params));
}

std::string Bindings::Refuse(std::string_view message, const std::string& reason) const {
    auto parsed = parseCall(message);
    if (!parsed) return {};
    return ReplyScript(parsed->second, Error{reason});
}

}  // namespace mivra
