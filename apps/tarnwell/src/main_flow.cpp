#include "tarnwell/main_flow.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "tarnwell/args.hpp"

namespace tarnwell {

boost::asio::awaitable<FlowOutcome> main_flow(int argc, const char* const* argv) {
    const ParseOutcome parsed = parse_args(std::vector<std::string>(argv, argv + argc));
    if (!parsed.args) {
        // Help, version or a usage error: print what the parser produced and end the run here,
        // on the main thread, with the parser's status.
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        co_return parsed.exit_code;
    }
    if (!parsed.args->start && !parsed.args->stop) {
        co_return 2;
    }
    co_return std::unexpected(Failure("starting and stopping are not wired up in this build yet"));
}

}  // namespace tarnwell
