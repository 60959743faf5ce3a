#pragma once

// The one JSON codec of the supervisor records. A record declares its fields once with
// BOOST_DESCRIBE_STRUCT, in wire order; this codec writes and reads every such record.
//
// Writing: members in declaration order, absent optionals left out (never null), present lists
// and maps written even when empty, a record with nothing present as {}.
//
// Reading: a record comes as an object (exact key match, unknown members skipped, null meaning
// absent for optional fields, every required field present) or as an array holding exactly one
// element per field, in field order. An int64 must be a JSON integer within the signed 64-bit
// range; a boolean must be true or false; a string must be a string. Failures are returned as
// text that names the field and what was wrong.

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

#include "openrpc/compact_json.hpp"

namespace mivo::proc {
namespace codec_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <>
struct is_string_map<std::map<std::string, std::string>> : std::true_type {};

template <class T>
inline constexpr bool is_record = boost::describe::has_describe_members<T>::value;

template <class T>
using fields_of = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class>
inline constexpr bool unsupported_type = false;

// The key of a field on the wire: its member name without a trailing "_", which lets a member
// such as `class_` stand for the key "class".
constexpr std::string_view wire_name(std::string_view member) {
    if (!member.empty() && member.back() == '_') {
        member.remove_suffix(1);
    }
    return member;
}

// ---- Writing ----

template <class T>
nlohmann::ordered_json write_value(const T& value);

template <class T>
nlohmann::ordered_json write_fields(const T& record) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    boost::mp11::mp_for_each<fields_of<T>>([&](auto field) {
        const auto& member = record.*field.pointer;
        using Member = std::remove_cvref_t<decltype(member)>;
        const std::string key(wire_name(field.name));
        if constexpr (is_optional<Member>::value) {
            if (member.has_value()) {
                object[key] = write_value(*member);
            }
        } else {
            object[key] = write_value(member);
        }
    });
    return object;
}

template <class T>
nlohmann::ordered_json write_value(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (is_vector<T>::value) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& element : value) {
            array.push_back(write_value(element));
        }
        return array;
    } else if constexpr (is_string_map<T>::value) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [key, text] : value) {
            object[key] = text;
        }
        return object;
    } else if constexpr (is_record<T>) {
        return write_fields(value);
    } else {
        static_assert(unsupported_type<T>, "no JSON form for this field type");
    }
}

// ---- Reading ----

using ReadError = std::string;

// A short description of a JSON value for error texts.
inline std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "the string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        default:
            return value.dump();
    }
}

inline std::string field_path(std::string_view parent, std::string_view child) {
    return parent.empty() ? std::string(child) : std::string(parent) + "." + std::string(child);
}

inline ReadError type_error(std::string_view path, std::string_view expected,
                            const nlohmann::json& found) {
    std::string text = path.empty() ? std::string() : "field \"" + std::string(path) + "\": ";
    return text + "expected " + std::string(expected) + ", found " + describe_json(found);
}

template <class T>
std::expected<T, ReadError> read_value(const nlohmann::json& value, std::string_view path);

// Reads one field from `value` into `member`; null is accepted as absent for optional fields.
template <class Member>
std::optional<ReadError> read_member(const nlohmann::json& value, std::string_view path,
                                     Member& member) {
    if constexpr (is_optional<Member>::value) {
        if (value.is_null()) {
            member.reset();
            return std::nullopt;
        }
        auto read = read_value<typename Member::value_type>(value, path);
        if (!read) {
            return read.error();
        }
        member = std::move(*read);
    } else {
        auto read = read_value<Member>(value, path);
        if (!read) {
            return read.error();
        }
        member = std::move(*read);
    }
    return std::nullopt;
}

template <class T>
std::expected<T, ReadError> read_object(const nlohmann::json& object, std::string_view path) {
    T record{};
    std::optional<ReadError> error;
    boost::mp11::mp_for_each<fields_of<T>>([&](auto field) {
        if (error) {
            return;
        }
        auto& member = record.*field.pointer;
        using Member = std::remove_cvref_t<decltype(member)>;
        const std::string_view key = wire_name(field.name);
        const std::string member_path = field_path(path, key);
        const auto found = object.find(key);
        if (found == object.end()) {
            if constexpr (!is_optional<Member>::value) {
                error = "missing field \"" + member_path + "\"";
            }
            return;
        }
        error = read_member(*found, member_path, member);
    });
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return record;
}

template <class T>
std::expected<T, ReadError> read_array(const nlohmann::json& array, std::string_view path) {
    constexpr std::size_t field_count = boost::mp11::mp_size<fields_of<T>>::value;
    if (array.size() != field_count) {
        std::string text = path.empty() ? std::string() : "field \"" + std::string(path) + "\": ";
        return std::unexpected(text + "expected an array of " + std::to_string(field_count) +
                               " elements, found " + std::to_string(array.size()));
    }
    T record{};
    std::optional<ReadError> error;
    std::size_t index = 0;
    boost::mp11::mp_for_each<fields_of<T>>([&](auto field) {
        const nlohmann::json& element = array[index++];
        if (error) {
            return;
        }
        auto& member = record.*field.pointer;
        error = read_member(element, field_path(path, wire_name(field.name)), member);
    });
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return record;
}

template <class T>
std::expected<T, ReadError> read_value(const nlohmann::json& value, std::string_view path) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return std::unexpected(type_error(path, "a boolean", value));
        }
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // The parser keeps non-negative integers as unsigned; those above the signed range and
        // every number with a fraction or an exponent are not int64 values.
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            return value.get<std::int64_t>();
        }
        return std::unexpected(type_error(path, "a signed 64-bit integer", value));
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) {
            return std::unexpected(type_error(path, "a number", value));
        }
        return value.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            return std::unexpected(type_error(path, "a string", value));
        }
        return value.get_ref<const std::string&>();
    } else if constexpr (is_vector<T>::value) {
        if (!value.is_array()) {
            return std::unexpected(type_error(path, "an array", value));
        }
        T list;
        list.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto element = read_value<typename T::value_type>(
                value[i], std::string(path) + "[" + std::to_string(i) + "]");
            if (!element) {
                return std::unexpected(std::move(element.error()));
            }
            list.push_back(std::move(*element));
        }
        return list;
    } else if constexpr (is_string_map<T>::value) {
        if (!value.is_object()) {
            return std::unexpected(type_error(path, "an object", value));
        }
        T map;
        for (const auto& [key, text] : value.items()) {
            if (!text.is_string()) {
                return std::unexpected(type_error(field_path(path, key), "a string", text));
            }
            map.emplace(key, text.template get<std::string>());
        }
        return map;
    } else if constexpr (is_record<T>) {
        if (value.is_object()) {
            return read_object<T>(value, path);
        }
        if (value.is_array()) {
            return read_array<T>(value, path);
        }
        return std::unexpected(type_error(path, "an object or an array", value));
    } else {
        static_assert(unsupported_type<T>, "no JSON form for this field type");
    }
}

}  // namespace codec_detail

// The record as a JSON value with its members in wire order.
template <class T>
    requires codec_detail::is_record<T>
nlohmann::ordered_json write_record(const T& record) {
    return codec_detail::write_fields(record);
}

// The record as compact JSON text, exactly as the transport sends it. Bytes that are not valid
// UTF-8 in a string are written as U+FFFD instead of failing.
template <class T>
    requires codec_detail::is_record<T>
std::string to_json_text(const T& record) {
    const nlohmann::ordered_json value = write_record(record);
    std::string text;
    try {
        mivo::rpc::write_compact_json(value, text);
        return text;
    } catch (const nlohmann::json::exception&) {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

// The record read from a JSON value, or a text naming the field and what was wrong.
template <class T>
    requires codec_detail::is_record<T>
std::expected<T, std::string> read_record(const nlohmann::json& value) {
    try {
        return codec_detail::read_value<T>(value, "");
    } catch (const nlohmann::json::exception& error) {
        // Every access above is type-checked first; this only keeps a library fault a value.
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace mivo::proc
