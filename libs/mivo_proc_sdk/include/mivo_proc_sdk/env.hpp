#pragma once

#include <optional>
#include <string>

namespace mivo::proc {

// The value of an environment variable as text, read afresh on every call. A variable that is
// unset or whose value is not valid UTF-8 is absent; one set to the empty string is present.
std::optional<std::string> env_text(const char* name);

}  // namespace mivo::proc
