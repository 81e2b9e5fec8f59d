// The error end on a scripted terminal: keys typed before "Hit any key to return
// to system" do not answer it; only a key typed after its pause ends the wait. The
// report stands on its own line, an empty line below it, then the key wait, from
// any row of the terminal.
#include <gtest/gtest.h>

#include "door/program_end.h"
#include "system/item_reader.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

TEST(ProgramEnd, KeysTypedBeforeTheKeyWaitAreDiscarded) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    // Typed ahead: one key already there, one during the pause before the wait.
    session.terminal.type("x");
    session.terminal.after(100ms, "y");
    session.terminal.after(5s, "q");
    const Clock::time_point start = session.terminal.now();
    ItemReader files;
    EXPECT_EQ(fatalError(session.console, files, RunTimeError{53, {}}), 0);
    EXPECT_GE(session.terminal.now() - start, 5s) << "only the key after the pause ends the wait";
    EXPECT_LT(session.terminal.now() - start, 6s);
}

// From every row the BBS may leave the cursor on: the report, an empty line, then
// "Hit any key", each where the terminal's own line ends put it.
TEST(ProgramEnd, TheReportStandsAloneWhateverRowItStartsOn) {
    for (int startRow : {1, 12, 23, 24, 25}) {
        SCOPED_TRACE(testing::Message() << "cursor on row " << startRow);
        ScopedEnvironment environment;
        environment.set("QGATE_CHARSET", "utf8");
        ScriptedConsole session({.cursorRow = startRow, .cursorColumn = 1});
        session.open();
        session.terminal.after(1s, "q");
        ItemReader files;
        EXPECT_EQ(fatalError(session.console, files, RunTimeError{53, {0x12, 0x34}}), 0);
        const TerminalScreen& shown = session.terminal.screen;
        int reportRow = 0;
        for (int row = 1; row <= shown.rows; ++row)
            if (shown.rowText(row).starts_with("File not found in module QGATE    at address 0012:0034"))
                reportRow = row;
        ASSERT_NE(reportRow, 0) << "the report is on the screen whole";
        ASSERT_LE(reportRow + 2, shown.rows);
        EXPECT_EQ(shown.rowText(reportRow + 1), padded(""));
        EXPECT_EQ(shown.rowText(reportRow + 2), padded("Hit any key to return to system"));
    }
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

std::string bbsLine(int row) {
    std::string line = "bbs line " + std::to_string(row) + " ";
    line.resize(screenColumns, 'x');
    return line;
}

// What the BBS showed before the door: a full line on each row but the cursor's,
// where the cursor stands at the start.
std::string bbsScreen(int rows, int cursorRow) {
    std::string bytes;
    for (int row = 1; row <= rows; ++row)
        if (row != cursorRow) bytes += "\x1B[" + std::to_string(row) + ";1H" + bbsLine(row);
    return bytes + "\x1B[" + std::to_string(cursorRow) + ";1H";
}

const std::string reportLine = "File not found in module QGATE    at address 0012:0034";

enum class End { Fatal, Break };
enum class Before { NothingDrawn, ACommand };

// At every end the cursor stays where the report left it, on every class: the shell
// or the BBS goes on below it, never over it. Nothing after the report homes it
// (DECSTBM does on a VT terminal), whether the door had drawn nothing yet or a
// command had drawn last.
TEST(ProgramEnd, TheCursorStaysBelowTheReportAtEveryEnd) {
    for (Emulator emulator : {Emulator::Xterm, Emulator::SyncTerm, Emulator::AnsiSys}) {
        for (Before before : {Before::NothingDrawn, Before::ACommand}) {
            for (End end : {End::Fatal, End::Break}) {
                SCOPED_TRACE(testing::Message() << "emulator " << static_cast<int>(emulator) << ", "
                                                << (before == Before::ACommand ? "after a command, " : "")
                                                << (end == End::Fatal ? "error end" : "break end"));
                ScriptedConsole session({.emulator = emulator, .cursorRow = 10, .cursorColumn = 1});
                session.open();
                setColor(session.console, 9);
                if (before == Before::ACommand) {
                    clearScreen(session.console);
                    EXPECT_EQ(pollKey(session.console), "");
                    suspendConsole(session.console);
                    session.terminal.commandDraws("\x1B[2;1Hsz 1.0 sending\r\n");
                    resumeConsole(session.console);
                    printText(session.console, "Download Successful.", PrintEnd::NewLine);
                }
                session.terminal.after(1s, "q");
                ItemReader files;
                if (end == End::Fatal)
                    fatalError(session.console, files, RunTimeError{53, {0x12, 0x34}});
                else
                    breakEnd(session.console, files);
                const TerminalScreen& shown = session.terminal.screen;
                int keyRow = 0;
                for (int row = 1; row <= shown.rows; ++row)
                    if (shown.rowText(row).starts_with("Hit any key to return to system")) keyRow = row;
                ASSERT_NE(keyRow, 0);
                EXPECT_EQ(std::make_pair(shown.row, shown.column), std::make_pair(keyRow + 1, 1));
            }
        }
    }
}

// A window taller than 25 rows with the cursor below row 25: the report follows the
// BBS's text from the cursor, the whole window scrolls when it reaches the bottom, and
// every row it stands on is clean.
TEST(ProgramEnd, OnATallWindowTheReportScrollsTheWholeWindowOnCleanRows) {
    const std::pair<int, int> windows[] = {{30, 27}, {30, 30}, {50, 40}, {50, 50}};
    for (auto [rows, cursorRow] : windows) {
        SCOPED_TRACE(testing::Message() << rows << " rows, cursor on row " << cursorRow);
        ScriptedConsole session({.cursorRow = cursorRow, .cursorColumn = 1, .rows = rows});
        session.terminal.commandDraws(bbsScreen(rows, cursorRow));
        session.open();
        setColor(session.console, 9);
        session.terminal.after(1s, "q");
        ItemReader files;
        fatalError(session.console, files, RunTimeError{53, {0x12, 0x34}});
        // Line end, report, line end, line end, "Hit any key", then after the key a line end.
        const int shift = std::max(0, cursorRow + 4 - rows);
        const TerminalScreen& shown = session.terminal.screen;
        for (int row = 1; row <= cursorRow - shift; ++row)
            EXPECT_EQ(shown.rowText(row), row + shift == cursorRow ? padded("") : bbsLine(row + shift))
                << "row " << row;
        int reportRow = cursorRow - shift + 1;
        EXPECT_EQ(shown.rowText(reportRow), padded(reportLine));
        EXPECT_EQ(shown.rowText(reportRow + 1), padded(""));
        EXPECT_EQ(shown.rowText(reportRow + 2), padded("Hit any key to return to system"));
        EXPECT_EQ(shown.rowText(reportRow + 3), padded(""));
        EXPECT_EQ(std::make_pair(shown.row, shown.column), std::make_pair(reportRow + 3, 1));
    }
}

// With standard input redirected nothing can tell the door where the cursor is: the
// report goes where the terminal's cursor is, below what the BBS showed.
TEST(ProgramEnd, WithInputRedirectedTheReportFollowsTheTerminalsText) {
    ScriptedConsole session({.inputIsTerminal = false, .cursorRow = 12, .cursorColumn = 1});
    session.terminal.commandDraws(bbsScreen(25, 12));
    session.open();
    setColor(session.console, 9);
    ItemReader files;
    fatalError(session.console, files, RunTimeError{53, {0x12, 0x34}});
    const TerminalScreen& shown = session.terminal.screen;
    for (int row = 1; row < 12; ++row) EXPECT_EQ(shown.rowText(row), bbsLine(row)) << "row " << row;
    EXPECT_EQ(shown.rowText(13), padded(reportLine));
    EXPECT_EQ(std::make_pair(shown.row, shown.column), std::make_pair(14, 1));
}

}  // namespace
}  // namespace qgate
