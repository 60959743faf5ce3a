/*
 * Sends managed process output and the supervisor's own notes to the project logger at a fixed
 * level. Each output line becomes a record named after its action and tagged with its stream;
 * notes are logged and also written to standard error.
 */
#include "logger_sink.hpp"

#include <cstdio>
#include <string>

namespace mivo::proc_dev {
namespace {
// The level the project uses for ordinary progress records.
constexpr std::uint8_t progress_level = 10;
}  // namespace

LoggerSink::LoggerSink(std::shared_ptr<mivo::logger::Logger> logger) : logger_(std::move(logger)) {}

void LoggerSink::process_line(std::string_view action, OutputStream stream, std::string_view line) {
    // For action "web" the source is "mivo_proc.web".
    mivo::logger::LogEntry entry("mivo_proc." + std::string(action), progress_level, std::string(line));
    entry.tags.emplace_back(stream == OutputStream::standard_output ? "stdout" : "stderr");
    logger_->log(std::move(entry));
}

void LoggerSink::note(std::string_view text) {
    logger_->log(mivo::logger::LogEntry("mivo_proc", progress_level, std::string(text)));
    // Each note goes to standard error as one line, prefixed "mivo_proc_dev: ".
    const std::string line = "mivo_proc_dev: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace mivo::proc_dev
