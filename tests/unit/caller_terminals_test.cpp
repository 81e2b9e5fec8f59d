// The door's screens on the terminals callers use: one that answers everything, an
// ANSI.SYS-class program that shows unknown sequences as text and answers DA1
// malformed with a NUL behind, one that answers only the cursor position, slow and
// split answers, answers given twice, a long round trip, 80x24 and 132x50. On each:
// what the console learns at start, no answer taken as a key, no sequence outside
// the terminal's set, nothing drawn on a row the terminal does not have, and the
// error report on a line of its own.
#include <gtest/gtest.h>

#include <random>

#include "door/attention_prompt.h"
#include "door/caller_screen.h"
#include "door/clock_screen.h"
#include "door/config/door_files.h"
#include "door/program_end.h"
#include "door/welcome_screen.h"
#include "system/item_reader.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

struct CallerTerminal {
    const char* name;
    ScriptedTerminalOptions options;
    TerminalClass terminalClass;
    Charset charset;  // with a UTF-8 locale: what the console must choose
};

void PrintTo(const CallerTerminal& terminal, std::ostream* out) { *out << terminal.name; }

ScriptedTerminalOptions with(Emulator emulator, AnswerTiming timing = AnswerTiming::Whole, Clock::duration gap = 30ms,
                             Clock::duration latency = 2ms) {
    ScriptedTerminalOptions options;
    options.emulator = emulator;
    options.answerTiming = timing;
    options.answerGap = gap;
    options.answerLatency = latency;
    options.cursorRow = 5;
    options.cursorColumn = 10;
    return options;
}

ScriptedTerminalOptions sized(int rows, int columns, int cursorRow, int cursorColumn) {
    ScriptedTerminalOptions options = with(Emulator::Xterm);
    options.rows = rows;
    options.columns = columns;
    options.cursorRow = cursorRow;
    options.cursorColumn = cursorColumn;
    return options;
}

const CallerTerminal callerTerminals[] = {
    {"answers everything", with(Emulator::Xterm), TerminalClass::Vt, Charset::Utf8},
    {"ANSI.SYS class, DA1 malformed, NUL behind it", with(Emulator::AnsiSys), TerminalClass::AnsiSys, Charset::Cp437},
    {"answers the cursor position only", with(Emulator::CprOnly), TerminalClass::AnsiSys, Charset::Utf8},
    {"CTerm", with(Emulator::SyncTerm), TerminalClass::CTerm, Charset::Cp437},
    {"answers byte by byte at 30 ms", with(Emulator::Xterm, AnswerTiming::ByteByByte, 30ms), TerminalClass::Vt,
     Charset::Utf8},
    {"ANSI.SYS class byte by byte at 30 ms", with(Emulator::AnsiSys, AnswerTiming::ByteByByte, 30ms),
     TerminalClass::AnsiSys, Charset::Cp437},
    {"answers split over 150 ms", with(Emulator::Xterm, AnswerTiming::SplitInTwo, 150ms), TerminalClass::Vt,
     Charset::Utf8},
    {"answers twice", with(Emulator::Xterm, AnswerTiming::Twice, 150ms), TerminalClass::Vt, Charset::Utf8},
    {"a round trip of 1.2 s", with(Emulator::AnsiSys, AnswerTiming::Whole, 30ms, 600ms), TerminalClass::AnsiSys,
     Charset::Cp437},
    {"80x24", sized(24, 80, 24, 1), TerminalClass::Vt, Charset::Utf8},
    {"132x50, cursor at row 40, column 101", sized(50, 132, 40, 101), TerminalClass::Vt, Charset::Utf8},
};

// The model against the terminal on the rows and columns the terminal has.
std::string visibleDrift(const ScriptedConsole& session) {
    const TerminalScreen& shown = session.terminal.screen;
    std::string found;
    for (int row = 1; row <= std::min(screenRows, shown.rows); ++row) {
        for (int column = 1; column <= std::min(screenColumns, shown.columns); ++column) {
            const Cell& wanted = cellAt(session.console.screen, row, column);
            if (!wanted.known) continue;
            const MirrorCell& cell = shown.at(row, column);
            bool blank = wanted.glyph == ' ' || wanted.glyph == 0;
            // A blank shows its background alone; a glyph of 1-31 may come as a look-alike.
            bool sameGlyph =
                blank ? cell.glyph == U' ' : cell.glyph == cp437ToUnicode(wanted.glyph) || wanted.glyph < 0x20;
            // SGR 1 is how bright reaches a terminal of unknown class, whatever it makes of it.
            std::uint8_t attribute = cell.attribute | (cell.bold ? 0x08 : 0);
            bool sameColours = blank ? (attribute & 0x70) == (wanted.attribute & 0x70) : attribute == wanted.attribute;
            if (sameGlyph && sameColours) continue;
            std::string shownGlyph;
            appendUtf8(shownGlyph, cell.glyph);
            found += "cell " + std::to_string(row) + "," + std::to_string(column) + ": model " +
                     std::to_string(wanted.glyph) + "/" + std::to_string(wanted.attribute) + ", terminal '" +
                     shownGlyph + "'/" + std::to_string(cell.attribute) + "\n";
            if (found.size() > 400) return found;
        }
    }
    return found;
}

class CallerTerminals : public ::testing::TestWithParam<CallerTerminal> {
  protected:
    Utf8LocaleOnly locale;
};

TEST_P(CallerTerminals, TheStartLearnsTheTerminal) {
    const CallerTerminal& terminal = GetParam();
    ScriptedConsole session(terminal.options);
    session.open();
    // A terminal slower to answer than the first screen waits is learnt as its answers come.
    if (terminal.options.answerLatency > 400ms) {
        for (int trip = 0; trip < 2; ++trip) {  // the start's answers, then the probe's report
            session.terminal.idle(terminal.options.answerLatency * 2);
            ASSERT_TRUE(pumpInputOnce(session.console, session.terminal.now(), InputNeed::Answers));
        }
    }
    const TerminalProfile& profile = session.console.profile;
    EXPECT_EQ(profile.terminalClass, terminal.terminalClass);
    EXPECT_EQ(profile.charset, terminal.charset);
    EXPECT_TRUE(profile.sizeKnown);
    EXPECT_EQ(profile.rows, terminal.options.rows);
    EXPECT_EQ(profile.columns, terminal.options.columns);
    EXPECT_EQ(session.console.screen.row, std::min(terminal.options.cursorRow, windowLastRow));
    EXPECT_EQ(session.console.screen.column, std::min(terminal.options.cursorColumn, screenColumns));
    // Nothing of the start-up is left for the keyboard, and nothing shows of it.
    session.terminal.idle(2s);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_TRUE(session.console.input.keys.keys.empty());
    EXPECT_EQ(session.terminal.screen.junkCells(), 0);
    // The cells right of the cursor that the probe wrote are blank again.
    const TerminalScreen& shown = session.terminal.screen;
    int row = terminal.options.cursorRow;
    for (int column = terminal.options.cursorColumn;
         column <= std::min(shown.columns, terminal.options.cursorColumn + 2); ++column)
        EXPECT_EQ(shown.at(row, column).glyph, U' ') << "column " << column;
}

TEST_P(CallerTerminals, ScreensShowNoAnswerAsAKeyAndNothingOutsideTheSet) {
    const CallerTerminal& terminal = GetParam();
    ScriptedConsole session(terminal.options);
    session.open();
    TextConsole& console = session.console;
    ScriptedTerminal& port = session.terminal;
    int colorCycle = 0;
    auto expectShownRight = [&](const char* stage) {
        SCOPED_TRACE(stage);
        bringTerminalUpToDate(console);
        EXPECT_EQ(port.screen.junkCells(), 0);
        EXPECT_EQ(visibleDrift(session), "");
    };

    setColor(console, 9);
    showWelcomeScreen(console);
    Clock::time_point keyAt = port.now() + 3s;
    port.at(keyAt, "x");
    runAttentionPrompt(console, afterWelcomePrompt, colorCycle);
    EXPECT_GE(port.now(), keyAt) << "the welcome prompt ended before its key";
    expectShownRight("welcome screen");

    Clock::time_point clockShown = port.now();
    showClockScreen(console);
    EXPECT_GE(port.now() - clockShown, 4900ms) << "the clock's wait ended before its five seconds";
    expectShownRight("clock screen");

    keyAt = port.now() + 2s;
    port.at(keyAt, "y");
    runAttentionPrompt(console, afterClockPrompt, colorCycle);
    EXPECT_GE(port.now(), keyAt) << "the clock prompt ended before its key";

    DoorConfig config{"1", "The Test BBS", "3", "FILES.LST", "1"};
    DropFileInfo dropFile;
    dropFile.lines[9] = std::string(300, 'N');  // a long name scrolls the window
    showCallerScreen(console, config, dropFile);
    expectShownRight("caller screen");

    // Ctrl+T puts the function-key line on row 25 at the next clear; the reply is typed after.
    port.after(1s, "\x14");
    port.after(2s, "n\r");
    EXPECT_EQ(inputLine(console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No), "n");
    clearScreen(console);
    EXPECT_EQ(pollKey(console), "");
    expectShownRight("the clear with the function-key line");
    if (port.screen.rows < screenRows) {
        // Row 25 is not on this terminal: its row 24 is the model's row 24, blank.
        EXPECT_EQ(port.screen.rowText(port.screen.rows).find_first_not_of(' '), std::string::npos)
            << port.screen.rowText(port.screen.rows);
    }
    EXPECT_TRUE(console.input.keys.keys.empty());
}

TEST_P(CallerTerminals, TheErrorReportStandsOnALineOfItsOwn) {
    const CallerTerminal& terminal = GetParam();
    ScriptedConsole session(terminal.options);
    session.open();
    session.terminal.after(2s, "q");
    ItemReader files;
    EXPECT_EQ(fatalError(session.console, files, RunTimeError{53, {0x0B6B, 0x0F82}}), 0);
    const TerminalScreen& shown = session.terminal.screen;
    const std::string report = "File not found in module QGATE    at address 0B6B:0F82";
    int reportRow = 0;
    for (int row = 1; row <= shown.rows; ++row)
        if (shown.rowText(row).starts_with(report)) reportRow = row;
    ASSERT_NE(reportRow, 0) << "the report is shown whole";
    ASSERT_LE(reportRow + 2, shown.rows);
    EXPECT_EQ(shown.rowText(reportRow).find_first_not_of(' ', report.size()), std::string::npos);
    EXPECT_EQ(shown.rowText(reportRow + 1).find_first_not_of(' '), std::string::npos) << "an empty line";
    EXPECT_TRUE(shown.rowText(reportRow + 2).starts_with("Hit any key to return to system"));
    EXPECT_EQ(shown.junkCells(), 0);
}

std::string terminalName(const ::testing::TestParamInfo<CallerTerminal>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, CallerTerminals, ::testing::ValuesIn(callerTerminals), terminalName);

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// A hundred runs of each way answers come, with their delays drawn at random: the
// welcome prompt always ends with the key typed for it, never with an answer.
TEST(CallerTerminalAnswers, NoAnswerIsEverAKeyInAHundredRunsOfEachTiming) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    std::mt19937 random(1991);
    const AnswerTiming timings[] = {AnswerTiming::Whole, AnswerTiming::ByteByByte, AnswerTiming::SplitInTwo,
                                    AnswerTiming::Twice};
    for (AnswerTiming timing : timings) {
        int answersAsKeys = 0;
        for (int run = 0; run < 100; ++run) {
            ScriptedTerminalOptions options;
            options.emulator = run % 2 == 0 ? Emulator::Xterm : Emulator::AnsiSys;
            options.answerTiming = timing;
            options.answerLatency = std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 800)(random));
            options.answerGap = std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 300)(random));
            ScriptedConsole session(options);
            session.open();
            int colorCycle = 0;
            clearScreen(session.console);
            Clock::time_point keyAt = session.terminal.now() + 2s;
            session.terminal.at(keyAt, "x");
            runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
            bool early = session.terminal.now() < keyAt;
            session.terminal.idle(3s);
            bool extraKey = !pollKey(session.console).empty();
            answersAsKeys += early || extraKey ? 1 : 0;
        }
        EXPECT_EQ(answersAsKeys, 0) << "timing " << static_cast<int>(timing);
    }
}

}  // namespace
}  // namespace qgate
