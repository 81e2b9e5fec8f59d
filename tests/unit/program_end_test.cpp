// The error end on a scripted terminal: keys typed before "Hit any key to return
// to system" do not answer it; only a key typed after its pause ends the wait. The
// report stands on its own line, an empty line below it, then the key wait, from
// any row of the terminal.
#include <gtest/gtest.h>

#include "door/program_end.h"
#include "scripted_terminal.h"
#include "system/item_reader.h"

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
