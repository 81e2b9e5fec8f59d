// The picture of the caller's terminal from its start-up answers: each terminal's
// answers in, its class, size, charset and the sequences the door may use out.
#include <gtest/gtest.h>

#include "console/input/key_decoder.h"
#include "console/terminal/terminal_profile.h"

namespace qgate {
namespace {

// A "?" with numbers and semicolons after it gives Vt, and the "=" answer that spells out CTerm
// gives CTerm with or without a version. The other answers, missing, empty and cut-off ones
// included, fall back to AnsiSys, the class that EachClassGetsItsOwnSet holds to the smallest set
// of sequences.
TEST(TerminalProfile, TheClassComesFromTheDeviceAttributes) {
    struct Case {
        const char* name;
        std::optional<std::string> deviceAttributes;
        TerminalClass expected;
    };
    const Case cases[] = {
        {"no answer", std::nullopt, TerminalClass::AnsiSys},
        {"xterm", "?64;1;2;6;9;15;16;17;18;21;22;28", TerminalClass::Vt},
        {"libvterm", "?1;2", TerminalClass::Vt},
        {"kitty", "?62;", TerminalClass::Vt},
        {"SyncTERM", "=67;84;101;114;109;1;316", TerminalClass::CTerm},
        {"CTerm without its version", "=67;84;101;114;109", TerminalClass::CTerm},
        {"no prefix", "0", TerminalClass::AnsiSys},
        {"cut short (Qodem's ANSI mode)", "?", TerminalClass::AnsiSys},
        {"an empty answer", "", TerminalClass::AnsiSys},
        {"letters inside", "?1;x", TerminalClass::AnsiSys},
        {"secondary attributes", ">41;330;0", TerminalClass::AnsiSys},
        {"CTerm's letters cut short", "=67;84;101", TerminalClass::AnsiSys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classOf(c.deviceAttributes), c.expected);
    }
}

TEST(TerminalProfile, TheSizeAndTheStartCursorComeFromTheReports) {
    struct Case {
        const char* name;
        StartAnswers answers;
        bool sizeKnown;
        int rows, columns;
        std::pair<int, int> cursor;
    };
    // Reports give the row first, so 132x50 comes in as 50;132. The size counts as unknown, and is
    // taken as 25 rows by 80 columns, when there are no reports, when every report is 1;1, or when
    // the corner lies short of the cursor, as 25;80 does for a cursor in 30;90.
    const Case cases[] = {
        {"80x25", {{{12, 30}}, {{25, 80}}, true, "?1;2"}, true, 25, 80, {12, 30}},
        {"80x24", {{{24, 1}}, {{24, 80}}, true, "?1;2"}, true, 24, 80, {24, 1}},
        {"132x50", {{{40, 101}}, {{50, 132}}, true, "?1;2"}, true, 50, 132, {40, 101}},
        {"no reports", {std::nullopt, std::nullopt, false, std::nullopt}, false, 25, 80, {1, 1}},
        {"every report 1;1", {{{1, 1}}, {{1, 1}}, true, "?1;2"}, false, 25, 80, {1, 1}},
        {"a corner short of the cursor", {{{30, 90}}, {{25, 80}}, true, "?1;2"}, false, 25, 80, {30, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalProfile profile = profileFrom(c.answers);
        EXPECT_EQ(profile.sizeKnown, c.sizeKnown);
        EXPECT_EQ(profile.rows, c.rows);
        EXPECT_EQ(profile.columns, c.columns);
        // The cursor is kept even where the size is refused, so the last case still starts in
        // 30;90. Without a report it is 1;1.
        EXPECT_EQ(startCursor(c.answers), c.cursor);
        // Measuring the charset depends on a cursor report but not on a known size: the case with
        // every report 1;1 still counts as measurable.
        EXPECT_EQ(charsetMeasurable(profile), c.answers.cursor.has_value());
    }
}

TEST(TerminalProfile, TheCharsetFollowsTheSettingThenCTermThenTheMeasurementThenTheLocale) {
    struct Case {
        const char* name;
        TerminalClass terminalClass;
        std::optional<Charset> forced, measured;
        bool localeUtf8;
        Charset expected;
        CharsetSource source;
    };
    // In the first four cases every source below the winning one points to the other charset, so a
    // wrong order changes the result. In the third, the measurement and the locale both say UTF-8
    // and CTerm still gives code page 437.
    const Case cases[] = {
        {"forced over everything", TerminalClass::CTerm, Charset::Utf8, Charset::Cp437, false, Charset::Utf8,
         CharsetSource::Forced},
        {"forced UTF-8 on CTerm", TerminalClass::CTerm, Charset::Utf8, Charset::Cp437, false, Charset::Utf8,
         CharsetSource::Forced},
        {"CTerm over the measurement", TerminalClass::CTerm, std::nullopt, Charset::Utf8, true, Charset::Cp437,
         CharsetSource::CTerm},
        {"measured over the locale", TerminalClass::AnsiSys, std::nullopt, Charset::Cp437, true, Charset::Cp437,
         CharsetSource::Measured},
        {"the locale without a measurement", TerminalClass::Vt, std::nullopt, std::nullopt, true, Charset::Utf8,
         CharsetSource::Locale},
        {"a locale without UTF-8", TerminalClass::Vt, std::nullopt, std::nullopt, false, Charset::Cp437,
         CharsetSource::Locale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalProfile profile;
        profile.terminalClass = c.terminalClass;
        settleCharset(profile, c.forced, c.measured, c.localeUtf8);
        EXPECT_EQ(profile.charset, c.expected);
        // The source is compared as well, since several sources can lead to the same charset.
        EXPECT_EQ(profile.charsetSource, c.source);
    }
}

TEST(TerminalProfile, EachClassGetsItsOwnSet) {
    TerminalProfile ansiSys;
    ansiSys.charset = Charset::Utf8;
    ansiSys.rows = 24;
    RenderOptions options = renderOptionsFor(ansiSys);
    EXPECT_FALSE(options.features.eraseCharacters);
    EXPECT_FALSE(options.features.eraseLineStart);
    EXPECT_FALSE(options.features.scrollRegion);
    EXPECT_FALSE(options.features.cursorShape);
    EXPECT_FALSE(options.features.privateModes);
    EXPECT_FALSE(options.features.repeat);
    EXPECT_FALSE(options.features.colorsOffAlone);
    EXPECT_EQ(options.bright, BrightColors::BoldSgr) << "SGR 90-97 is not ANSI.SYS's";
    EXPECT_EQ(options.features.rows, 24);
    EXPECT_FALSE(kittyQueryWanted(ansiSys));

    TerminalProfile vt;
    vt.terminalClass = TerminalClass::Vt;
    vt.charset = Charset::Utf8;
    options = renderOptionsFor(vt);
    EXPECT_TRUE(options.features.eraseCharacters);
    EXPECT_TRUE(options.features.scrollRegion);
    EXPECT_TRUE(options.features.privateModes);
    EXPECT_FALSE(options.features.repeat) << "no VT terminal's identity says it draws REP";
    EXPECT_EQ(options.bright, BrightColors::AixtermSgr);
    EXPECT_TRUE(kittyQueryWanted(vt));
    EXPECT_EQ(keyboardDialectFor(vt).doorWay, false);

    TerminalProfile cterm;
    cterm.terminalClass = TerminalClass::CTerm;
    cterm.charset = Charset::Cp437;
    options = renderOptionsFor(cterm);
    EXPECT_TRUE(options.features.privateModes);
    EXPECT_EQ(options.bright, BrightColors::BoldSgr);
    EXPECT_EQ(options.controlGlyphs, ControlGlyphs::NulPrefix);
    EXPECT_TRUE(keyboardDialectFor(cterm).doorWay);
    EXPECT_TRUE(keyboardDialectFor(cterm).ansiBbs);
    EXPECT_FALSE(kittyQueryWanted(cterm));
}

}  // namespace
}  // namespace qgate
