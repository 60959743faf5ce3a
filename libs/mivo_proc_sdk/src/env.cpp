/*
 * Unset and non-UTF-8 variables both come back absent; any other value, including an empty one, is
 * returned as a copy.
 */
#include "mivo_proc_sdk/env.hpp"

#include <cstdlib>

#include "mivo_proc_sdk/utf8.hpp"

namespace mivo::proc {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace mivo::proc
