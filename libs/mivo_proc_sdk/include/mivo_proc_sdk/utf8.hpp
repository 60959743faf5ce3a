#pragma once

// UTF-8 checks for byte strings that come from the operating system (environment values, file
// system paths), which Linux does not require to be valid UTF-8.

#include <string>
#include <string_view>

namespace mivo::proc {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal ill-formed subpart becomes one U+FFFD, the rest is kept
// as it is. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace mivo::proc
