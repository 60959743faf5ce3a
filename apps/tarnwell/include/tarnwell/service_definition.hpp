#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <mivo_proc_sdk/builders.hpp>

namespace tarnwell {

// The name under which the supervisor keeps the service; the flows start and stop it by it.
inline constexpr std::string_view service_name = "tarnwell";

// The whole definition of the service: the server and the UI action, each started from an
// executable next to this tool, and the service listing both. Reads the path of the running
// executable and HOME; cannot fail.
mivo::proc::ServiceBuildResult build_service_definition();

// The same, taking the executable's path from the caller; nullopt stands for a path that could
// not be obtained.
mivo::proc::ServiceBuildResult build_service_definition(std::optional<std::string> exe_path);

// The directory that holds the executable at `exe_path`, or "." when there is no path or it has
// no parent directory.
std::string executable_dir(const std::optional<std::string>& exe_path);

}  // namespace tarnwell
