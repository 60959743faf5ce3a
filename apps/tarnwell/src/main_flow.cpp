#include "tarnwell/main_flow.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/logger/config.hpp"
#include "core/logger/entry.hpp"
#include "core/logger/sink.hpp"
#include "mivo_proc_sdk/factory.hpp"
#include "tarnwell/args.hpp"
#include "tarnwell/service_definition.hpp"

namespace tarnwell {
namespace {

using mivo::logger::LogEntry;
using mivo::logger::Logger;

constexpr const char* kLogSource = "tarnwell";
constexpr std::uint8_t kProgressLevel = 10;
constexpr std::uint8_t kErrorLevel = 254;
constexpr std::uint64_t kStartTimeoutSecs = 30;
constexpr std::uint64_t kStopTimeoutSecs = 15;

Failure init_logger_failure(const mivo::logger::LoggerError& error) {
    Failure failure(error.display());
    if (const std::error_code* cause = error.cause()) {
        failure = Failure(cause->message()).context(error.display());
    }
    return std::move(failure).context("init logger");
}

}  // namespace

// Every early return below releases the logger handle and the factory; releasing the last
// logger handle shuts the logger down, so whatever was queued is in its file before the entry
// prints anything.
boost::asio::awaitable<FlowOutcome> main_flow(int argc, const char* const* argv) {
    auto created = Logger::create(mivo::logger::LoggerConfig::defaults());
    if (!created) {
        co_return std::unexpected(init_logger_failure(created.error()));
    }
    const std::shared_ptr<Logger> logger = std::move(*created);

    const ParseOutcome parsed = parse_args(std::vector<std::string>(argv, argv + argc));
    if (!parsed.args) {
        // Help, version or a usage error: print what the parser produced and end the run with
        // the parser's status. Nothing is logged.
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        co_return parsed.exit_code;
    }
    const Args args = *parsed.args;

    if (!args.start && !args.stop) {
        logger->log(LogEntry(kLogSource, kErrorLevel, "specify --start or --stop"));
        logger->flush();
        co_return 2;
    }

    auto factory = co_await mivo::proc::MivoProcFactory::builder().connect();
    if (!factory) {
        co_return std::unexpected(Failure(factory.error()).context("connect to mivo_proc"));
    }

    const std::string name(service_name);
    if (args.start) {
        // A named local: GCC 12 mishandles a temporary inside a co_await expression.
        mivo::proc::ServiceBuildResult definition = build_service_definition();
        auto started = co_await factory->restart_service(std::move(definition), name, kStartTimeoutSecs);
        if (!started) {
            co_return std::unexpected(Failure(started.error()).context("restart_service " + name));
        }
        logger->log(LogEntry(kLogSource, kProgressLevel, name + " started"));
    } else {
        auto stopped = co_await factory->stop_service(name, kStopTimeoutSecs);
        if (!stopped) {
            co_return std::unexpected(Failure(stopped.error()).context("stop_service " + name));
        }
        logger->log(LogEntry(kLogSource, kProgressLevel, name + " stopped"));
    }
    logger->flush();
    logger->shutdown();
    co_return 0;
}

}  // namespace tarnwell
