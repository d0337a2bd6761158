/*
 * Checks string_replace on a table of cases, including replacements that contain the pattern,
 * overlapping matches and multibyte text, and its refusal of an empty pattern.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "string_replace.hpp"

namespace {

// name becomes the test-name suffix through the generator given to INSTANTIATE_TEST_SUITE_P, so
// each must be unique and use only letters, digits and underscores.
struct ReplaceCase {
    const char* name;
    std::string text;
    std::string pattern;
    std::string replacement;
    std::string expected;
};

class StringReplace : public testing::TestWithParam<ReplaceCase> {};

TEST_P(StringReplace, ReplacesLeftToRightWithoutRescanning) {
    std::string text = GetParam().text;
    vantorel::string_replace(text, GetParam().pattern, GetParam().replacement);
    EXPECT_EQ(text, GetParam().expected);
}

// NoOverlap shows the search resuming after a match, so aaa with aa gives ba, and
// ReplacementHoldsPattern gives aaXaa rather than growing without end.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringReplace,
    testing::Values(
        ReplaceCase{"NoOccurrence", "class A:\n    pass", "\\\"", "\"", "class A:\n    pass"},
        ReplaceCase{"EmptyText", "", "\\\"", "\"", ""},
        ReplaceCase{"ThreeAdjacentEscapedQuotes", "\\\"\\\"\\\"", "\\\"", "\"", "\"\"\""},
        ReplaceCase{"AtBothEnds", "\\\"x\\\"", "\\\"", "\"", "\"x\""},
        ReplaceCase{"ReplacementHoldsPattern", "aXa", "a", "aa", "aaXaa"},
        ReplaceCase{"NoOverlap", "aaa", "aa", "b", "ba"},
        ReplaceCase{"LongerReplacement", "p origin_slash_quoate q", "origin_slash_quoate", "\\\"",
                    "p \\\" q"},
        ReplaceCase{"PlaceholderIntoEscapedQuoteKept", "origin_slash_quoateorigin_slash_quoate",
                    "origin_slash_quoate", "\\\"", "\\\"\\\""},
        ReplaceCase{"MultiByteTextUntouched", "说\\\"好\\\"", "\\\"", "\"", "说\"好\""},
        ReplaceCase{"PatternLongerThanText", "\\", "\\\"", "\"", "\\"},
        ReplaceCase{"ErasingReplacement", "a-b-c", "-", "", "abc"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(StringReplaceEmptyPattern, IsRefusedInsteadOfLoopingForever) {
    std::string text = "abc";
    EXPECT_THROW(vantorel::string_replace(text, "", ""), std::invalid_argument);
    // The throw comes before any change, so the text is left as it was.
    EXPECT_EQ(text, "abc");
}

}  // namespace
