#pragma once

// Linux file system paths are held as byte strings and joined without any normalisation.

#include <string>
#include <string_view>

namespace mivo::proc {

// `left` followed by `right`, with one "/" between them unless `left` is empty or already ends in
// "/". A doubled slash, "." or ".." inside `left` is kept as it is.
std::string join_path(std::string_view left, std::string_view right);

}  // namespace mivo::proc
