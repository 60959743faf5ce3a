// Process entry: builds the runtime, runs the main flow on it and turns the outcome into the
// exit status and the "Error: " report.
#include <cstdio>
#include <string>

#include "tarnwell/main_flow.hpp"
#include "tarnwell/runtime.hpp"

int main(int argc, char** argv) {
    auto runtime = tarnwell::Runtime::build();
    if (!runtime) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
        return 101;
    }
    const tarnwell::FlowOutcome outcome = (*runtime)->block_on(tarnwell::main_flow(argc, argv));
    runtime->reset();
    if (!outcome) {
        const std::string report = "Error: " + outcome.error().render() + "\n";
        std::fputs(report.c_str(), stderr);
        return 1;
    }
    return *outcome;
}
