#pragma once
// Where the lines that managed programs write, and the supervisor's own notes, end up. The
// program writes them to the project's logger; tests record them.

#include <string_view>

namespace mivo::proc_dev {

enum class OutputStream { standard_output, standard_error };

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // One line that the action's process wrote, without its line end.
    virtual void process_line(std::string_view action, OutputStream stream, std::string_view line) = 0;
    // Something the supervisor itself has to say (a start, an exit, a failure).
    virtual void note(std::string_view text) = 0;
};

}  // namespace mivo::proc_dev
