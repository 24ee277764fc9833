// The values that cross between page script and native bindings, and their
// strict decoding: a binding never runs with an argument of the wrong kind.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mivra {

// Objects keep the order their keys were written in, so records reach pages
// in their fields' order.
using WebJson = nlohmann::ordered_json;

// Decodes `j` into `out` by ordinary JSON rules: a number into an integer
// must be whole and in range, strings, booleans, arrays and objects only
// into their own kinds, null leaves `out` as it is. A record type takes part
// by providing, beside its definition, `Status DecodeRecord(const WebJson&
// object, T& out)` written with DecodeFields.
template <class T>
Status DecodeJson(const WebJson& j, T& out);

// One field of a record for DecodeFields.
template <class T>
struct JsonField {
    std::string_view key;
    T& value;
};

template <class T>
JsonField<T> Field(std::string_view key, T& value) {
    return {key, value};
}

// Fills the fields whose keys `object` holds; others keep their values and
// unknown keys are ignored. The first field that cannot be decoded fails.
template <class... T>
Status DecodeFields(const WebJson& object, JsonField<T>... fields);

namespace bindings_detail {

template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct isTextMap : std::false_type {};
template <class T, class C, class A>
struct isTextMap<std::map<std::string, T, C, A>> : std::true_type {};

Error cannotDecode(const WebJson& j, std::string_view want);
Error within(std::string_view where, const Error& inner);

template <class T>
Status decodeInteger(const WebJson& j, T& out) {
    if (j.is_number_unsigned()) {
        auto v = j.get<uint64_t>();
        if (!std::in_range<T>(v)) return cannotDecode(j, "integer in range");
        out = static_cast<T>(v);
        return {};
    }
    if (j.is_number_integer()) {
        auto v = j.get<int64_t>();
        if (!std::in_range<T>(v)) return cannotDecode(j, "integer in range");
        out = static_cast<T>(v);
        return {};
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        // 2^63 and 2^64 are exact doubles; anything at or beyond them does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d) return cannotDecode(j, "integer");
        if (d < 0) {
            if (d < -9223372036854775808.0 || !std::in_range<T>(static_cast<int64_t>(d)))
                return cannotDecode(j, "integer in range");
            out = static_cast<T>(static_cast<int64_t>(d));
        } else {
            if (d >= 18446744073709551616.0 || !std::in_range<T>(static_cast<uint64_t>(d)))
                return cannotDecode(j, "integer in range");
            out = static_cast<T>(static_cast<uint64_t>(d));
        }
        return {};
    }
    return cannotDecode(j, "integer");
}

}  // namespace bindings_detail

template <class T>
Status DecodeJson(const WebJson& j, T& out) {
    using namespace bindings_detail;
    if constexpr (std::is_same_v<T, WebJson>) {
        out = j;
        return {};
    } else {
        if (j.is_null()) return {};
        if constexpr (std::is_same_v<T, bool>) {
            if (!j.is_boolean()) return cannotDecode(j, "boolean");
            out = j.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            return decodeInteger(j, out);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!j.is_number()) return cannotDecode(j, "number");
            out = j.get<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!j.is_string()) return cannotDecode(j, "string");
            out = j.get<std::string>();
        } else if constexpr (isVector<T>::value) {
            if (!j.is_array()) return cannotDecode(j, "array");
            T items(j.size());
            for (size_t i = 0; i < j.size(); ++i) {
                if (Status st = DecodeJson(j[i], items[i]); !st)
                    return within("[" + std::to_string(i) + "]", st.error());
            }
            out = std::move(items);
        } else if constexpr (isTextMap<T>::value) {
            if (!j.is_object()) return cannotDecode(j, "object");
            T entries;
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (Status st = DecodeJson(it.value(), entries[it.key()]); !st) return within(it.key(), st.error());
            }
            out = std::move(entries);
        } else {
            if (!j.is_object()) return cannotDecode(j, "object");
            return DecodeRecord(j, out);
        }
        return {};
    }
}

template <class... T>
Status DecodeFields(const WebJson& object, JsonField<T>... fields) {
    Status result;
    auto one = [&](auto& field) {
        auto it = object.find(field.key);
        if (it == object.end()) return true;
        if (Status st = DecodeJson(*it, field.value); !st) {
            result = bindings_detail::within(field.key, st.error());
            return false;
        }
        return true;
    };
    (one(fields) && ...);
    return result;
}

}  // namespace mivra
