/*
 * Tests the text helpers that socket paths are built from: join_path, the UTF-8 check, lossy
 * decoding and env_text. Each test walks a table of inputs and expected outputs, printing the
 * failing input.
 */
#include <gtest/gtest.h>

#include <string>

#include "mivo_proc_sdk/env.hpp"
#include "mivo_proc_sdk/paths.hpp"
#include "mivo_proc_sdk/utf8.hpp"
#include "testing/scoped_env.hpp"

namespace mivo::proc {
namespace {

TEST(JoinPath, PutsOneSlashUnlessLeftIsEmptyOrEndsInSlash) {
    struct Case {
        std::string left, right, joined;
    };
    // An empty left side gets no slash, so "" and "mivo" give "mivo", not "/mivo". A left side
    // already ending in a slash, even two, gets none added.
    const Case cases[] = {
        {"/home/u", "mivo", "/home/u/mivo"},
        {"/home/u/", "mivo", "/home/u/mivo"},
        {"", "mivo", "mivo"},
        {"/", "mivo", "/mivo"},
        {"a//b/./..", "c", "a//b/./../c"},  // nothing is normalised
        {"/run/sk//", "x", "/run/sk//x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_path(c.left, c.right), c.joined) << c.left;
    }
}

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Validity is judged on whole sequences, so "\xE2\x80" fails although its bytes begin a valid
    // one. An embedded NUL passes, hence the explicit three-byte length.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                // é
        {"\xE2\x80\x94", true},            // em dash
        {"\xF0\x9F\x98\x80", true},        // emoji
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
        {"\xFF", false},
        {"\xC0\xAF", false},               // overlong "/"
        {"\xE0\x80\xAF", false},           // overlong
        {"\xED\xA0\x80", false},           // surrogate
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xE2\x80", false},               // truncated
        {"\x80", false},                   // lone continuation
        {std::string("a\0b", 3), true},    // NUL is valid UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string bytes, text;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A lead byte plus the continuation bytes it may legally take counts as one unit. So the
    // truncated F0 9F 98 gives one r, while after ED the byte A0 is not allowed, and each
    // surrogate byte is replaced alone.
    const Case cases[] = {
        {"/home/\xC3\xA9", "/home/\xC3\xA9"},
        {"/home/\xFF/x", "/home/" + r + "/x"},
        // The Unicode standard's example: a F1 80 80 E1 80 C2 62 80 63 80 BF 64.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xE2\x80", r},             // truncated at the end: one replacement
        {"\xED\xA0\x80", r + r + r}, // surrogate: each byte on its own
        {"\xC0\xAF", r + r},
        {"\xF0\x9F\x98", r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    }
}

// An unset variable differs from an empty one, non-UTF-8 bytes count as unset, and whitespace and
// a tilde come back untouched.
TEST(EnvText, UnsetAndNonUtf8AreAbsentEmptyIsPresent) {
    mivo::testing::ScopedEnv env;
    env.set("MIVO_SDK_TEST_VAR", std::nullopt);
    EXPECT_EQ(env_text("MIVO_SDK_TEST_VAR"), std::nullopt);
    env.set("MIVO_SDK_TEST_VAR", "");
    EXPECT_EQ(env_text("MIVO_SDK_TEST_VAR"), std::optional<std::string>(""));
    env.set("MIVO_SDK_TEST_VAR", "/home/\xFF");
    EXPECT_EQ(env_text("MIVO_SDK_TEST_VAR"), std::nullopt);
    env.set("MIVO_SDK_TEST_VAR", " ~/x ");
    EXPECT_EQ(env_text("MIVO_SDK_TEST_VAR"), std::optional<std::string>(" ~/x "));
}

}  // namespace
}  // namespace mivo::proc
