#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// The parsed command line: which of the two lifecycle flags was given.
struct Args {
    bool start = false;
    bool stop = false;
};

// What parsing the command line came to: either the flags, or an early exit (help, version or a
// usage error) with the exit status and the text for each stream.
struct ParseOutcome {
    std::optional<Args> args;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Matches the whole argument vector (element 0 is the program name) without printing or exiting.
ParseOutcome parse_args(const std::vector<std::string>& argv);

// Parses the process's arguments. Help and version end the process with status 0 after printing
// to standard output; a usage error ends it with status 2 after printing to standard error.
Args parse(int argc, const char* const* argv);

}  // namespace tarnwell
