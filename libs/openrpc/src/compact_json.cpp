#include "openrpc/compact_json.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace mivo::rpc {
namespace {

// nlohmann prints doubles with an algorithm that reads back exactly but now and then carries one
// digit more than needed; std::to_chars gives the shortest digits that round-trip. A whole number
// keeps a ".0" so that the value still reads as a floating-point number.
void write_double(double number, std::string& out) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    const std::string_view text(digits, error == std::errc{} ? end : digits);
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) {
        out += ".0";
    }
}

}  // namespace

void write_compact_json(const nlohmann::ordered_json& value, std::string& out) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += nlohmann::ordered_json(key).dump();
                out += ':';
                write_compact_json(member, out);
            }
            out += '}';
            return;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write_compact_json(element, out);
            }
            out += ']';
            return;
        }
        case Type::number_float:
            write_double(value.get<double>(), out);
            return;
        default:
            out += value.dump();
            return;
    }
}

}  // namespace mivo::rpc
