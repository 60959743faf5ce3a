/*
 * Parses the command line with CLI11 into Options, turning help, version and usage errors into an
 * exit code instead of a running supervisor.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

namespace mivo::proc_dev {

ParsedOptions parse_options(int argc, char** argv) {
    CLI::App app{
        "Development supervisor: answers the mivo_proc JSON-RPC methods on a Unix socket and "
        "starts, watches and stops the processes it is given.",
        "mivo_proc_dev"};
    std::string socket_path;
    app.add_option("--socket", socket_path,
                   "Unix socket to listen on (default: $MIVO_PROC_SOCKET, else "
                   "$MIVO_SOCKET_DIR/mivo_proc/rpc.sock, else $HOME/mivo/var/sockets/mivo_proc/rpc.sock)");
    app.set_version_flag("-V,--version", "mivo_proc_dev 0.5.0");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help, version or error text and returns 0 for help and version; any
        // non-zero result is reported as 2.
        const int code = app.exit(error);
        return ParsedOptions{std::nullopt, code == 0 ? 0 : 2};
    }
    Options options;
    // count tells an explicit --socket apart from the unset default, so even an empty path given
    // on the command line counts as set.
    if (app.count("--socket") > 0) {
        options.socket_path = socket_path;
    }
    return ParsedOptions{options, 0};
}

}  // namespace mivo::proc_dev
