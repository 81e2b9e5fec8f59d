#include "console/charset_probe.h"

#include <gtest/gtest.h>

namespace qgate {
namespace {

TEST(CharsetChoice, FirstClueThatSpeaksDecides) {
    constexpr auto utf8 = Charset::Utf8;
    constexpr auto cp437 = Charset::Cp437;
    struct Case {
        const char* name;
        CharsetClues clues;
        Charset expected;
    } cases[] = {
        {"forced over everything", {cp437, false, utf8, true}, cp437},
        {"forced UTF-8 on CTerm", {utf8, true, cp437, false}, utf8},
        {"CTerm over the probe and the locale", {std::nullopt, true, utf8, true}, cp437},
        {"the probe over the locale: UTF-8", {std::nullopt, false, utf8, false}, utf8},
        {"the probe over the locale: 8-bit", {std::nullopt, false, cp437, true}, cp437},
        {"the locale last: UTF-8", {std::nullopt, false, std::nullopt, true}, utf8},
        {"the locale last: other", {std::nullopt, false, std::nullopt, false}, cp437},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseCharset(c.clues), c.expected);
    }
}

TEST(CharsetChoice, ProbeOnlyWhenNeitherTheSettingNorTheTerminalDecides) {
    EXPECT_TRUE(probeWanted({std::nullopt, false, std::nullopt, true}));
    EXPECT_FALSE(probeWanted({Charset::Utf8, false, std::nullopt, false}));
    EXPECT_FALSE(probeWanted({std::nullopt, true, std::nullopt, true}));
}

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
        {{7, 11}, Charset::Utf8},  {{7, 12}, Charset::Cp437}, {{7, 10}, std::nullopt},
        {{7, 13}, std::nullopt},   {{8, 11}, std::nullopt},   {{8, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.second);
        EXPECT_EQ(measuredCharset(7, 10, c.report), c.expected);
    }
}

TEST(CharsetProbe, PlacedWithRoomAndErasedAgain) {
    EXPECT_EQ(probeColumn(1), 1);
    EXPECT_EQ(probeColumn(78), 78);
    EXPECT_EQ(probeColumn(79), 78);
    EXPECT_EQ(probeColumn(80), 78);
    EXPECT_EQ(probeSequence(4, 9), "\x1B[?7l\x1B[?25l\x1B[4;9H\xC3\xA9");
    EXPECT_EQ(probeErase(4, 9, std::pair{4, 10}, 4, 9), "\x1B[4;9H\x1B[1X\x1B[4;9H");
    EXPECT_EQ(probeErase(4, 78, std::pair{4, 80}, 4, 80), "\x1B[4;78H\x1B[2X\x1B[4;80H");
    EXPECT_EQ(probeErase(4, 9, std::nullopt, 4, 9), "\x1B[4;9H\x1B[2X\x1B[4;9H");
}

}  // namespace
}  // namespace qgate
