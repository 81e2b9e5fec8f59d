// Taking the console back after a command when standard output is not a
// terminal: a cursor the door left on row 25 ends its line on the stream.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

struct ResumeCase {
    const char* name;
    bool inputIsTerminal;
    int row;
    std::string stream;  // after "abc" and the command, up to the next text "x"
    int column;          // the stream column after the x
};

TEST(StreamResume, RowTwentyFiveEndsItsLineAsCrLf) {
    const ResumeCase cases[] = {
        {"row 25, keys from the terminal", true, 25, "abc\r\nx", 2},
        {"row 25, keys from a file", false, 25, "abc\r\nx", 2},
        {"row 24 stays", true, 24, "abcx", 5},
        {"row 1 stays", false, 1, "abcx", 5},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session({.inputIsTerminal = c.inputIsTerminal, .outputIsTerminal = false});
        session.open();
        locate(session.console, c.row, 1);
        printText(session.console, "abc", PrintEnd::Stay);
        suspendConsole(session.console);
        resumeConsole(session.console);
        printText(session.console, "x", PrintEnd::Stay);
        EXPECT_EQ(session.terminal.output(), c.stream);
        EXPECT_EQ(session.console.stream.column, c.column);
    }
}

}  // namespace
}  // namespace qgate
