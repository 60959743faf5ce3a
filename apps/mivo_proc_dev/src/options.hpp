#pragma once
// The supervisor's command line.

#include <optional>
#include <string>

namespace mivo::proc_dev {

struct Options {
    std::optional<std::string> socket_path;  // where to listen; the default supervisor socket when absent
};

struct ParsedOptions {
    std::optional<Options> options;  // absent when the program should end at once
    int exit_code = 0;               // then: 0 after --help or --version, 2 after a usage error
};

ParsedOptions parse_options(int argc, char** argv);

}  // namespace mivo::proc_dev
