#include "tarnwell/args.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tarnwell {
namespace {

constexpr const char* kProgram = "tarnwell";
constexpr const char* kVersion = "0.5.0";
constexpr const char* kAbout = "Lifecycle CLI for tarnwell (server + UI)";
constexpr const char* kUsage = "Usage: tarnwell [OPTIONS]";

ParseOutcome usage_error(const std::string& message) {
    ParseOutcome outcome;
    outcome.exit_code = 2;
    outcome.err = "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n";
    return outcome;
}

// CLI11's formatter would print "Excludes: --stop" beside each flag; the help shows only the
// flags and their help texts.
class HelpFormatter : public CLI::Formatter {
   public:
    std::string make_option_opts(const CLI::Option*) const override { return {}; }
};

}  // namespace

ParseOutcome parse_args(const std::vector<std::string>& argv) {
    CLI::App app{kAbout, kProgram};
    // The help and version flags are added after the two lifecycle flags so the help screen
    // lists --start, --stop, then help, then version.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag();
    Args args;
    CLI::Option* start = app.add_flag("--start", args.start,
                                      "Register all components with mivo_proc and (re)start them");
    CLI::Option* stop = app.add_flag("--stop", args.stop, "Stop all components via mivo_proc");
    start->excludes(stop);
    stop->excludes(start);
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + kVersion, "Print version");

    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    if (!reversed.empty()) {
        reversed.pop_back();
    }
    // CLI11 lets "--start=true" set a flag; here a value attached to a flag is a usage error.
    for (const std::string& arg : reversed) {
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (equals != std::string::npos && (name == "--start" || name == "--stop")) {
            return usage_error("unexpected value '" + arg.substr(equals + 1) + "' for '" + name +
                               "' found; no more were expected");
        }
    }

    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return ParseOutcome{std::nullopt, 0, app.help(), ""};
    } catch (const CLI::CallForVersion& version) {
        return ParseOutcome{std::nullopt, 0, std::string(version.what()) + "\n", ""};
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    for (CLI::Option* flag : {start, stop}) {
        if (flag->count() > 1) {
            return usage_error("the argument '" + flag->get_name() +
                               "' cannot be used multiple times");
        }
    }
    return ParseOutcome{args, 0, "", ""};
}

Args parse(int argc, const char* const* argv) {
    ParseOutcome outcome = parse_args(std::vector<std::string>(argv, argv + argc));
    if (outcome.args) {
        return *outcome.args;
    }
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(outcome.exit_code);
}

}  // namespace tarnwell
