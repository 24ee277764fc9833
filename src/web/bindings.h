// Native functions that page script calls by name. A call arrives as one
// message {id, method, params}; its arguments, a JSON array, are decoded into
// the native function's parameter types before it runs, and its result goes
// back as JSON to settle the page's promise.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "web/bindings_json.h"

namespace mivra {

// A binding as the bridge sees it: the call's argument array in, the JSON
// result or the text that rejects the page's promise out.
using Binding = std::function<Result<WebJson>(const WebJson& args)>;

inline constexpr std::string_view kArgumentsMismatch = "function arguments mismatch";

namespace bindings_detail {

template <class Tuple, size_t... I>
Status decodeArgs(const WebJson& args, Tuple& values, std::index_sequence<I...>) {
    Status result;
    [[maybe_unused]] auto one = [&](const WebJson& arg, auto& value, size_t index) {
        if (Status st = DecodeJson(arg, value); !st) {
            result = within("argument " + std::to_string(index + 1), st.error());
            return false;
        }
        return true;
    };
    static_cast<void>((one(args[I], std::get<I>(values), I) && ...));
    return result;
}

template <class R, class... Args>
Binding makeBinding(std::function<R(Args...)> fn) {
    return [fn = std::move(fn)](const WebJson& args) -> Result<WebJson> {
        if (!args.is_array() || args.size() != sizeof...(Args)) return Error{std::string(kArgumentsMismatch)};
        std::tuple<std::decay_t<Args>...> values{};
        if (Status st = decodeArgs(args, values, std::index_sequence_for<Args...>{}); !st) return st.error();
        try {
            if constexpr (std::is_void_v<R>) {
                std::apply(fn, std::move(values));
                return WebJson(nullptr);
            } else {
                return WebJson(std::apply(fn, std::move(values)));
            }
        } catch (const std::exception& e) {
            // The worker that runs bindings has nobody above it to catch this.
            return Error{e.what()};
        }
    };
}

}  // namespace bindings_detail

// Wraps a native function (a lambda or function pointer with a fixed
// signature) so that it is called only with arguments of its own types.
// Its result is encoded with nlohmann's conversions; void gives null.
template <class F>
Binding MakeBinding(F fn) {
    return bindings_detail::makeBinding(std::function(std::move(fn)));
}

// The bindings of one window by their script names.
class Bindings {
public:
    void Add(std::string name, Binding fn) { binds_[std::move(name)] = std::move(fn); }
    std::vector<std::string> Names() const;

    // Runs the call one page message carries and returns the script that
    // settles its promise; empty when the message is not a call it can answer.
    std::string Handle(std::string_view message) const;
    // The script that rejects the call a page message carries with `reason`
    // without running anything; empty when the message is not a call.
    std::string Refuse(std::string_view message, const std::string& reason) const;

private:
    std::map<std::string, Binding> binds_;
};

}  // namespace mivra
