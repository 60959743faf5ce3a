#pragma once
// Signal names as definitions write them ("SIGTERM", or "TERM") mapped to their numbers.

#include <optional>
#include <string_view>

namespace mivo::proc_dev {

// The number of the named signal, or nothing when the name is not one this supervisor sends.
std::optional<int> signal_from_name(std::string_view name);

}  // namespace mivo::proc_dev
