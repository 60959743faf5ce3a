/*
 * Checks how Failure renders its chain of messages. A lone message prints as it is, and a single
 * cause goes under "Caused by:" indented four spaces. Two or more causes are numbered, with the
 * index right-aligned in a five-character field. Continuation lines of a cause line up with its
 * text, and context() on a const Failure leaves that Failure's own chain unchanged.
 */
#include "tarnwell/failure.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(FailureRender, NoCauseIsTheMessageAlone) {
    EXPECT_EQ(Failure("init logger").render(), "init logger");
}

TEST(FailureRender, OneCauseIsIndentedByFourSpaces) {
    const Failure failure = Failure("tarnwell: stop timeout (15s)").context("stop_service tarnwell");
    EXPECT_EQ(failure.render(),
              "stop_service tarnwell\n\nCaused by:\n    tarnwell: stop timeout (15s)");
}

TEST(FailureRender, SeveralCausesAreNumberedInAFiveWideField) {
    const Failure failure =
        Failure("No such file or directory (os error 2)").context("logger I/O error: x").context("init logger");
    EXPECT_EQ(failure.render(),
              "init logger\n\nCaused by:\n"
              "    0: logger I/O error: x\n"
              "    1: No such file or directory (os error 2)");
}

// The chain is built innermost first, so c0 is the outermost cause and c10 the root. Index 10
// takes two digits, so "   10" keeps the same five-character width as "    0".
TEST(FailureRender, ElevenCausesKeepTheFieldWidth) {
    Failure failure("c10");
    for (int i = 9; i >= 0; --i) {
        failure = std::move(failure).context("c" + std::to_string(i));
    }
    failure = std::move(failure).context("outer");
    const std::string rendered = failure.render();
    EXPECT_NE(rendered.find("\n    0: c0\n"), std::string::npos);
    EXPECT_NE(rendered.find("\n    9: c9\n"), std::string::npos);
    EXPECT_TRUE(rendered.ends_with("\n   10: c10"));
}

TEST(FailureRender, ContinuationLinesFollowTheCauseIndent) {
    const Failure one = Failure("first line\nsecond line").context("outer");
    EXPECT_EQ(one.render(), "outer\n\nCaused by:\n    first line\n    second line");

    const Failure numbered = Failure("root").context("a\nb").context("outer");
    // The second line of a numbered cause is indented seven spaces, the width of "    0: ". Every
    // line of an unnumbered cause takes four.
    EXPECT_EQ(numbered.render(), "outer\n\nCaused by:\n    0: a\n       b\n    1: root");
}

TEST(FailureRender, MultiLineOuterMessageIsNotIndented) {
    EXPECT_EQ(Failure("x\ny").render(), "x\ny");
}

TEST(FailureContext, KeepsTheOriginalWhenCopied) {
    const Failure inner("inner");
    const Failure outer = inner.context("outer");
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"inner"});
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
}  // namespace tarnwell
