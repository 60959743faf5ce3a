/*
 * Checks parse_args without running a process. Each case puts the program name in front of its
 * arguments, as a real argv would have, then compares the returned flags, exit status and both
 * output texts exactly. The cases cover the plain flags, help and version in both spellings, and
 * the usage errors from exclusion, repetition, attached values and unknown arguments. A last case
 * passes an argument that is not UTF-8.
 */
#include "tarnwell/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

// parse_args drops element 0, so leaving out the name here would lose the first test argument.
ParseOutcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnwell");
    return parse_args(args);
}

// The expected help text, byte for byte. It has no "Excludes:" notes because HelpFormatter blanks
// the option details, and it lists the lifecycle flags before help and version.
constexpr const char* kHelp =
    "Lifecycle CLI for tarnwell (server + UI)\n"
    "Usage: tarnwell [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  --start                     Register all components with mivo_proc and (re)start them\n"
    "  --stop                      Stop all components via mivo_proc\n"
    "  -h,--help                   Print help\n"
    "  -V,--version                Print version\n"
    "\n";

TEST(ParseArgs, FlagsSetTheirFields) {
    struct Case {
        std::vector<std::string> args;
        bool start;
        bool stop;
    };
    // The empty case parses successfully with both fields false; rejecting a run that has neither
    // flag is left to the main flow.
    for (const Case& c : std::vector<Case>{{{}, false, false}, {{"--start"}, true, false}, {{"--stop"}, false, true}}) {
        const ParseOutcome outcome = run(c.args);
        ASSERT_TRUE(outcome.args.has_value());
        EXPECT_EQ(outcome.args->start, c.start);
        EXPECT_EQ(outcome.args->stop, c.stop);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(ParseArgs, HelpAndVersionPrintToStandardOutputAndExitZero) {
    for (const char* flag : {"--help", "-h"}) {
        const ParseOutcome outcome = run({flag});
        EXPECT_FALSE(outcome.args.has_value()) << flag;
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.out, kHelp);
        EXPECT_EQ(outcome.err, "");
    }
    for (const char* flag : {"--version", "-V"}) {
        const ParseOutcome outcome = run({flag});
        EXPECT_FALSE(outcome.args.has_value()) << flag;
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.out, "tarnwell 0.5.0\n");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(ParseArgs, UsageErrorsExitTwoWithMessageUsageAndHint) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Both orders expect the same exclusion text. Repeats are caught by parse_args' count check
    // after CLI11 parses, attached values by its scan before parsing, and the last two by CLI11
    // itself, including a bare positional word.
    const std::vector<Case> cases = {
        {{"--start", "--stop"}, "--start excludes --stop"},
        {{"--stop", "--start"}, "--start excludes --stop"},
        {{"--start", "--start"}, "the argument '--start' cannot be used multiple times"},
        {{"--stop", "--stop"}, "the argument '--stop' cannot be used multiple times"},
        {{"--start=1"}, "unexpected value '1' for '--start' found; no more were expected"},
        {{"--stop=true"}, "unexpected value 'true' for '--stop' found; no more were expected"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"start"}, "The following argument was not expected: start"},
    };
    for (const Case& c : cases) {
        const ParseOutcome outcome = run(c.args);
        EXPECT_FALSE(outcome.args.has_value()) << c.message;
        EXPECT_EQ(outcome.exit_code, 2) << c.message;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "error: " + c.message +
                                   "\n\nUsage: tarnwell [OPTIONS]\n\nFor more information, try '--help'.\n");
    }
}

// Byte 0xff cannot appear in UTF-8. The test asks only for status 2 and for the raw argument to
// appear unchanged in the error text.
TEST(ParseArgs, ArgumentsNeedNotBeUtf8) {
    const ParseOutcome outcome = run({"--st\xff"});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find("--st\xff"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell
