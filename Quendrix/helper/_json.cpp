/*
 * Converts Values to JSON through nlohmann::ordered_json, which keeps map insertion order. toJson
 * keeps a stack of the addresses of the containers currently open, to stop cycles and excessive
 * depth. toJsonAt maps each kind to JSON, calling back into toJson for each item. encode turns the
 * JSON tree back into a Value holding only JSON-shaped kinds, and dumps writes it as text. Each
 * call starts with its own empty path.
 */
#include "Quendrix/helper/_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Quendrix/core/nesting.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

namespace {

// Valid UTF-8 is returned unchanged. Otherwise each lead byte's range gives the expected length,
// and a truncated or invalid sequence becomes one U+FFFD while moving on by a single byte, so its
// trailing bytes are checked again. The bytes 'a', 0xC3, '(' give 'a', U+FFFD, '('.
std::string bytesAsText(const std::string& data) {
    if (isValidUtf8(data)) return data;
    std::string out;
    std::size_t i = 0;
    while (i < data.size()) {
        // Copy the longest valid prefix, replacing one invalid byte at a time.
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        if (i + len <= data.size() && isValidUtf8(std::string_view(data).substr(i, len))) {
            out.append(data, i, len);
            i += len;
        } else {
            unicode::append(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

// Non-finite numbers have no JSON form: none.
nlohmann::ordered_json finiteOrNull(double d) {
    // NaN and ±infinity have no JSON literal, so they become null. A decimal goes through its
    // float form first, so one whose float is not finite becomes null too.
    return std::isfinite(d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json toJson(const Value& v, std::vector<const void*>& path);

// `v` in JSON, its items through toJson.
nlohmann::ordered_json toJsonAt(const Value& v, std::vector<const void*>& path) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::None: return nullptr;
        case K::Bool: return v.asBool();
        case K::Int: return v.asInt();
        case K::Float:
        case K::Decimal: return finiteOrNull(v.asFloat());
        case K::Text: return v.asText();
        case K::Bytes: return bytesAsText(v.asBytes().data);
        case K::List:
        case K::Tuple:
        case K::Set: {
            auto arr = nlohmann::ordered_json::array();
            for (const Value& item : v.items()) arr.push_back(toJson(item, path));
            return arr;
        }
        case K::Map: {
            auto obj = nlohmann::ordered_json::object();
            // Keys take their str() form. Two keys with the same text form collapse into one
            // entry, and the later value overwrites the earlier.
            for (const auto& [key, val] : v.asMap()) obj[key.str()] = toJson(val, path);
            return obj;
        }
        case K::Date:
        case K::DateTime: return v.str();
        case K::Object: return v.repr();
    }
    // Reached only for a kind the switch does not list.
    return nullptr;
}

// `path` holds the containers around `v`. A container met again inside itself would be
// written out until the nesting bound: it fails at once, with the same error.
nlohmann::ordered_json toJson(const Value& v, std::vector<const void*>& path) {
    if (v.isSequence() || v.isMap()) {
        const void* self = detail::containerAddress(v);
        // A container already on the path means a cycle; a path of kMaxNesting containers means
        // too deep. Both are reported through nestingTooDeep.
        if (path.size() >= detail::kMaxNesting || std::find(path.begin(), path.end(), self) != path.end())
            detail::nestingTooDeep("while encoding JSON");
        path.push_back(self);
    }
    nlohmann::ordered_json out = toJsonAt(v, path);
    // Popped once its items are done, so one container held twice side by side, shared rather than
    // nested, passes the check.
    if (v.isSequence() || v.isMap()) path.pop_back();
    return out;
}

Value fromJson(const nlohmann::ordered_json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return j.get<bool>();
        case nlohmann::json::value_t::number_integer: return j.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: return Value(j.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return j.get<double>();
        case nlohmann::json::value_t::string: return trustedText(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            List list;
            for (const auto& item : j) list.push_back(fromJson(item));
            return list;
        }
        case nlohmann::json::value_t::object: {
            Map map;
            // ordered_json iterates in insertion order, so the Map is built in the order of the
            // source map.
            for (const auto& [key, val] : j.items()) map[trustedText(key)] = fromJson(val);
            return map;
        }
        default: return Value();
    }
}

}  // namespace

Value Json::encode(const Value& obj) {
    std::vector<const void*> path;
    return fromJson(toJson(obj, path));
}

std::string Json::dumps(const Value& obj, int indent) {
    std::vector<const void*> path;
    // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing.
    // ensure_ascii false writes non-ASCII as itself, and an indent of -1 gives compact output.
    return toJson(obj, path).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Quendrix
