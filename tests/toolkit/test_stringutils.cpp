/*
 * Runs the string and number helpers over small tables of input and expected result, with the edge
 * cases, such as empty text and exact halves, beside the ordinary ones.
 */
#include "StringUtils.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(StringUtils, TokenizeSplitsAtAnyDelimiterCharacterAndDropsEmptyPieces)
{
    struct Case
    {
        std::string text, delimiters;
        std::vector<std::string> pieces;
    };
    // The delimiters are a set of characters, not a separator string. In "x->-5" the minus of the
    // number is a delimiter too, so the piece is "5". With no delimiters the whole text is one
    // piece.
    const Case cases[] = {
        {"a::b:", ":", {"a", "b"}},
        {"::", ":", {}},
        {"", ":", {}},
        {"noteOn->60", "->", {"noteOn", "60"}},
        {"x->-5", "->", {"x", "5"}},
        {"120 8 Slow Rock.wav", " ", {"120", "8", "Slow", "Rock.wav"}},
        {"  lead  ", " ", {"lead"}},
        {"abc", "", {"abc"}},
        {"a:b", "xyz", {"a:b"}},
        {"loadInstrument:12", ":", {"loadInstrument", "12"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> pieces;
        tokenize(c.text, pieces, c.delimiters);
        EXPECT_EQ(pieces, c.pieces) << "'" << c.text << "' at '" << c.delimiters << "'";
    }
}

TEST(StringUtils, TokenizeAppendsAfterExistingPieces)
{
    std::vector<std::string> pieces{"keep"};
    tokenize("a b", pieces, " ");
    EXPECT_EQ(pieces, (std::vector<std::string>{"keep", "a", "b"}));
}

TEST(StringUtils, EndsWithComparesBytesAndCase)
{
    EXPECT_FALSE(endsWith("loop.WAV", ".wav"));
    EXPECT_TRUE(endsWith(".wav", ".wav"));
    EXPECT_FALSE(endsWith("wav", ".wav"));
    EXPECT_TRUE(endsWith("loop0.wav", ".wav"));
    EXPECT_TRUE(endsWith("", ""));
    EXPECT_TRUE(endsWith("x", ""));
    EXPECT_TRUE(endsWith("group_inputdevices", "inputdevices"));
    EXPECT_FALSE(endsWith("inputdevices_x", "inputdevices"));
}

TEST(StringUtils, RoundHalfUpGoesTowardsPositiveInfinity)
{
    // Exact halves go up, also below zero: -2.5 gives -2 and -0.5 gives 0, where rounding away
    // from zero would give -3 and -1.
    const double cases[][2] = {{2.5, 3}, {-2.5, -2}, {2.4999, 2}, {-2.6, -3}, {0.0, 0}, {-0.5, 0}, {7.0, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(roundHalfUp(c[0]), c[1]) << c[0];
}

TEST(StringUtils, LogBase2)
{
    EXPECT_DOUBLE_EQ(logBase2(1.0), 0.0);
    EXPECT_DOUBLE_EQ(logBase2(8.0), 3.0);
    EXPECT_DOUBLE_EQ(logBase2(0.25), -2.0);
    // This logarithm has no exact double, so it is compared within a tolerance.
    EXPECT_NEAR(logBase2(3.0), 1.5849625007, 1e-9);
}
