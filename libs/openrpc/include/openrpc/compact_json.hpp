#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace mivo::rpc {

// Appends `value` to `out` as compact JSON text: no whitespace, members in the value's order,
// standard string escaping, and every floating-point number in the shortest decimal form that
// reads back as the same double (null when it is not finite). Throws nlohmann's type_error when a
// string is not valid UTF-8, as dump() does.
void write_compact_json(const nlohmann::ordered_json& value, std::string& out);

}  // namespace mivo::rpc
