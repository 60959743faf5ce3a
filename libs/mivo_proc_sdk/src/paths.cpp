/*
 * Joins by text alone: ("/a", "b") and ("/a/", "b") both give "/a/b", and ("", "b") gives "b".
 */
#include "mivo_proc_sdk/paths.hpp"

namespace mivo::proc {

std::string join_path(std::string_view left, std::string_view right) {
    std::string joined(left);
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += right;
    return joined;
}

}  // namespace mivo::proc
