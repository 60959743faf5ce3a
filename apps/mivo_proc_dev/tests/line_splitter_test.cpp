#include "line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo::proc_dev {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t limit,
                               bool finish = true) {
    std::vector<std::string> lines;
    LineSplitter splitter(limit, [&](std::string_view line) { lines.emplace_back(line); });
    for (const auto& chunk : chunks) {
        splitter.feed(chunk);
    }
    if (finish) {
        splitter.finish();
    }
    return lines;
}

TEST(LineSplitter, JoinsChunksAndCutsAtLineEnds) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"o", "ne\nt", "wo\n"}, {"one", "two"}},
        {{"crlf\r\n", "next\r", "\n"}, {"crlf", "next"}},
        {{"\n\n"}, {"", ""}},                        // empty lines are kept
        {{"no end at all"}, {"no end at all"}},       // handed on when the stream ends
        {{"a\nrest"}, {"a", "rest"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.chunks, 100), c.lines) << testing::PrintToString(c.chunks);
    }
}

TEST(LineSplitter, UnfinishedLineWaitsForTheEnd) {
    EXPECT_EQ(split({"partial"}, 100, /*finish=*/false), std::vector<std::string>{});
}

TEST(LineSplitter, LongLinesComeInPiecesWithinTheLimit) {
    EXPECT_EQ(split({"abcdefghij\n"}, 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    // A line that never ends is cut while it grows, so the buffer stays bounded.
    std::vector<std::string> lines;
    LineSplitter splitter(4, [&](std::string_view line) { lines.emplace_back(line); });
    splitter.feed("abcdef");
    EXPECT_EQ(lines, std::vector<std::string>{"abcd"});
}

TEST(LineSplitter, PiecesDoNotCutAUtf8Character) {
    // "é" is two bytes: a cut after 3 bytes would split it, so the piece ends before it.
    const std::string text = "abc\xC3\xA9z\n";
    EXPECT_EQ(split({text}, 4), (std::vector<std::string>{"abc", "\xC3\xA9z"}));
    EXPECT_EQ(utf8_safe_cut("ab\xE2\x82\xAC", 3), 2u);  // "€" is three bytes
    EXPECT_EQ(utf8_safe_cut("abc", 10), 3u);
}

}  // namespace
}  // namespace mivo::proc_dev
