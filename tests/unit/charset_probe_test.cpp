/*
 * Checks how the output charset is settled: by a forced setting, by the locale's name, or by a
 * probe that writes the bytes C3 A9 and judges by the cursor column reported afterwards. No
 * terminal takes part; the functions get positions and their results are compared directly.
 */
#include "console/output/charset_probe.h"

#include <gtest/gtest.h>

namespace qgate {
namespace {

TEST(CharsetChoice, SettingAndLocaleNames) {
    EXPECT_EQ(forcedCharset("cp437"), Charset::Cp437);
    EXPECT_EQ(forcedCharset("CP437"), Charset::Cp437);
    EXPECT_EQ(forcedCharset("utf8"), Charset::Utf8);
    EXPECT_EQ(forcedCharset("UTF-8"), Charset::Utf8);
    EXPECT_EQ(forcedCharset("latin1"), std::nullopt);
    EXPECT_EQ(forcedCharset(""), std::nullopt);
    EXPECT_EQ(forcedCharset(nullptr), std::nullopt);
    EXPECT_TRUE(localeSaysUtf8("en_US.UTF-8"));
    EXPECT_TRUE(localeSaysUtf8("C.utf8"));
    EXPECT_FALSE(localeSaysUtf8("C"));
    EXPECT_FALSE(localeSaysUtf8("de_DE.ISO-8859-1"));
    EXPECT_FALSE(localeSaysUtf8(nullptr));
}

TEST(CharsetProbe, ColumnsMovedTellTheCharset) {
    struct Case {
        std::pair<int, int> report;
        std::optional<Charset> expected;
    } cases[] = {
        {{7, 11}, Charset::Utf8}, {{7, 12}, Charset::Cp437}, {{7, 10}, std::nullopt},
        {{7, 13}, std::nullopt},  {{8, 11}, std::nullopt},   {{8, 1}, std::nullopt},
    };
    // From 7,10 a report of 7,11 means the two bytes made one UTF-8 character, and 7,12 means two
    // CP437 characters. No movement, three columns or another row decides nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.second);
        EXPECT_EQ(measuredCharset(7, 10, c.report), c.expected);
    }
}

// At the cursor while both bytes and the column after them fit; in the last two
// columns at the start of the next row, so no cell of the BBS's text is written over.
TEST(CharsetProbe, PlacedWhereTheBbsLeftBlanks) {
    struct Case {
        std::pair<int, int> cursor;
        int rows, columns;
        std::pair<int, int> expected;
    } cases[] = {
        {{1, 1}, 25, 80, {1, 1}},     {{4, 78}, 25, 80, {4, 78}},      {{4, 79}, 25, 80, {5, 1}},
        {{4, 80}, 25, 80, {5, 1}},    {{40, 101}, 50, 132, {40, 101}}, {{40, 131}, 50, 132, {41, 1}},
        {{25, 80}, 25, 80, {25, 78}},
    };
    // At 25,80 there is no next row, so the probe moves left to column 78: the bytes fit in 78 and
    // 79, and 80 is the column after them.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.first << "," << c.cursor.second);
        EXPECT_EQ(probePlace(c.cursor, c.rows, c.columns), c.expected);
    }
}

TEST(CharsetProbe, WrittenInTheTerminalsSetAndErasedWithSpaces) {
    EXPECT_EQ(probeSequence(4, 9, ProbeModes::Private), "\x1B[?7l\x1B[?25l\x1B[4;9H\xC3\xA9");
    EXPECT_EQ(probeSequence(4, 9, ProbeModes::None), "\x1B[4;9H\xC3\xA9");
    // One blank covers the single UTF-8 character; CP437 needs two, and so does an undecided
    // charset, since two cells may have been written. The cursor then goes back to where it was.
    EXPECT_EQ(probeErase(4, 9, Charset::Utf8, {4, 9}), "\x1B[4;9H \x1B[4;9H");
    EXPECT_EQ(probeErase(5, 1, Charset::Cp437, {4, 80}), "\x1B[5H  \x1B[4;80H");
    EXPECT_EQ(probeErase(4, 9, std::nullopt, {4, 9}), "\x1B[4;9H  \x1B[4;9H");
}

TEST(CharsetProbe, RepeatIsShownByTwoColumnsOnTheRow) {
    EXPECT_TRUE(repeatShown({4, 10}, {4, 12}));
    EXPECT_FALSE(repeatShown({4, 10}, {4, 11})) << "ignored";
    EXPECT_FALSE(repeatShown({4, 10}, {4, 10}));
    EXPECT_FALSE(repeatShown({4, 79}, {5, 1})) << "on another row";
    EXPECT_EQ(probeErase(4, 9, 3, {4, 9}), "\x1B[4;9H   \x1B[4;9H");
}

}  // namespace
}  // namespace qgate
