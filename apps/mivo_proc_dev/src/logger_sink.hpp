#pragma once
// The supervisor's output sink on the project's logger: each line a managed process writes
// becomes a record of source "mivo_proc.<action>", tagged "stdout" or "stderr"; the supervisor's
// own notes go to source "mivo_proc" and to standard error.

#include <memory>

#include "core/logger/sink.hpp"
#include "output_sink.hpp"

namespace mivo::proc_dev {

class LoggerSink final : public OutputSink {
public:
    explicit LoggerSink(std::shared_ptr<mivo::logger::Logger> logger);

    void process_line(std::string_view action, OutputStream stream, std::string_view line) override;
    void note(std::string_view text) override;

private:
    std::shared_ptr<mivo::logger::Logger> logger_;
};

}  // namespace mivo::proc_dev
