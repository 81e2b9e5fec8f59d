// The console's start and end, the hand-over around commands and the pacing
// of frames, on a scripted terminal with a fake clock. What reaches the
// terminal is read back through the scripted terminal's emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/program_end.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

using LogEntry = ScriptedTerminal::LogEntry;
using Direction = ScriptedTerminal::Direction;

// The first attention prompt: 62 bytes, too long for row 17 from column 40.
constexpr std::string_view promptText = "                 Hit any key to continue on to the next screen";
// Seventeen spaces and 45 letters and spaces make the 62. From column 40 a row has 41 columns left
// (40 to 80), so the prompt can't stay on row 17. The frame checks below sample row 18 and rely on
// this length, so a changed text has to fail here at compile time.
static_assert(promptText.size() == 62);

// GoogleTest builds a new fixture object for each TEST_F, so an environment change made by one
// test goes through that test's own ScopedEnvironment. The charset is forced to UTF-8 by default,
// which keeps the results independent of the locale on the machine that runs the tests. A test
// about charset choice has to call useLocale or set the variable again before it opens its
// session.
class ConsoleOutput : public ::testing::Test {
  protected:
    ScopedEnvironment environment;
    void SetUp() override { environment.set("QGATE_CHARSET", "utf8"); }
    // The charset from the locale and the terminal alone.
    void useLocale(const char* lang) {
        // SetUp has already set this variable, and as long as it is set it decides the charset, so
        // it must go before the locale can count.
        environment.unset("QGATE_CHARSET");
        // In POSIX locale lookup LC_ALL outranks LC_CTYPE, which outranks LANG. Both have to be
        // unset, or a value inherited from the shell would win over the LANG set below.
        environment.unset("LC_ALL");
        environment.unset("LC_CTYPE");
        environment.set("LANG", lang);
    }
};

bool contains(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// Writes "row N" on each row of the terminal, as the BBS left it, and the cursor at (row, column).
void fillTerminal(ScriptedTerminal& terminal, int row, int column) {
    std::string bytes;
    // Every row is addressed directly with a cursor position sequence. A line feed after row 25
    // would scroll the screen and lose "row 1".
    for (int r = 1; r <= 25; ++r) bytes += "\x1B[" + std::to_string(r) + ";1Hrow " + std::to_string(r);
    // This move comes last, since the text of row 25 has just left the cursor on that row.
    bytes += "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    terminal.commandDraws(bytes);
}

TEST_F(ConsoleOutput, OpenAsksWhatItNeedsInAnOrderThatLearnsTheClassFirst) {
    ScriptedConsole session({.cursorRow = 12, .cursorColumn = 30});
    session.open();
    std::vector<LogEntry> writes = session.terminal.writes();
    // An ASSERT and not an EXPECT: calling front() on an empty vector is undefined, so the test
    // must stop here when nothing was written.
    ASSERT_FALSE(writes.empty());
    // The first write is in ANSI.SYS's set alone: CPR, the size by a far move, DSR, DA1 last.
    EXPECT_EQ(writes.front().bytes, startRequests);
    // The later writes are joined before searching, so the check holds however the door divides
    // its queries among writes.
    std::string later;
    for (std::size_t i = 1; i < writes.size(); ++i) later += writes[i].bytes;
    EXPECT_NE(later.find("\x1B[?u"), std::string::npos) << "a VT-class terminal is asked the kitty query after";
    EXPECT_EQ(session.terminal.screen.attributeRequests, 1);
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::Vt);
    EXPECT_TRUE(session.console.profile.sizeKnown);
    EXPECT_EQ(session.console.profile.rows, 25);
    EXPECT_EQ(session.console.profile.columns, 80);
    EXPECT_TRUE(session.console.profile.answersStatus);
    // The far move is undone: the door starts where the cursor stood.
    EXPECT_EQ(session.console.screen.row, 12);
    EXPECT_EQ(session.console.screen.column, 30);
    // Autowrap off and the cursor hidden for the run.
    EXPECT_FALSE(session.terminal.screen.autowrap);
    // The options name no emulator, so this session also shows what the default terminal gets: the
    // kitty query is sent, yet no flags are pushed and DoorWay mode stays off.
    EXPECT_FALSE(session.terminal.screen.cursorVisible);
    // No keyboard modes on a plain xterm.
    EXPECT_TRUE(session.terminal.screen.kittyFlags.empty());
    EXPECT_FALSE(session.terminal.screen.doorWay);
    EXPECT_TRUE(session.terminal.screen.unknownSequences.empty());
}

// One start position and what the console makes of it. The first pair is where the terminal's
// cursor stands, the second where the console's must be after open. The console's window ends at
// row 24, so a cursor on row 25 maps to row 24 of the same column with a scroll still owed: (25,
// 7) gives (24, 7) and true, while (24, 80) stays as it is and owes nothing.
struct StartCursor {
    int terminalRow, terminalColumn;
    int row, column;
    bool scrollPending;
};

// clang-format off
const StartCursor startCursors[] = {
    {1, 1,    1, 1,   false},
    {12, 30,  12, 30, false},
    {24, 80,  24, 80, false},
    {25, 7,   24, 7,  true},
    {25, 1,   24, 1,  true},
};
// clang-format on

TEST_F(ConsoleOutput, OpenTakesTheCursorFromTheCursorReport) {
    for (const StartCursor& start : startCursors) {
        SCOPED_TRACE("terminal cursor at " + std::to_string(start.terminalRow) + "," +
                     std::to_string(start.terminalColumn));
        // A new session for each row of the table, as the cursor is taken once, in open, and a
        // used console would carry its state into the next case.
        ScriptedConsole session({.cursorRow = start.terminalRow, .cursorColumn = start.terminalColumn});
        session.open();
        EXPECT_EQ(session.console.screen.row, start.row);
        EXPECT_EQ(session.console.screen.column, start.column);
        EXPECT_EQ(session.console.screen.startScrollPending, start.scrollPending);
        // The start changed nothing on the screen.
        EXPECT_EQ(session.terminal.screen.glyphWrites, 0);
    }
}

TEST_F(ConsoleOutput, StartOnRow25ScrollsTheWindowAtTheFirstOperation) {
    ScriptedConsole session;
    fillTerminal(session.terminal, 25, 7);
    // fillTerminal has just drawn on all 25 rows. Clearing the counts here keeps that drawing
    // apart from what the door does from open on.
    session.terminal.screen.resetDrawCounts();
    session.open();
    EXPECT_EQ(session.terminal.screen.rowText(1, 1, 5), "row 1") << "nothing moves before the first operation";
    // Setting a colour draws no text, yet it counts as the first operation and makes the owed
    // scroll due. The pollKey after it is what lets the terminal see the result.
    setColor(session.console, 9);
    EXPECT_EQ(pollKey(session.console), "");
    for (int r = 1; r <= 23; ++r) {
        std::string moved = "row " + std::to_string(r + 1);
        // One column more than the text is compared, so the blank after it is checked as well. Row
        // 1 must read "row 2 " with its space, which a leftover such as "row 20" would not pass.
        EXPECT_EQ(session.terminal.screen.rowText(r, 1, static_cast<int>(moved.size()) + 1), moved + " ");
    }
    EXPECT_EQ(session.terminal.screen.rowText(24), std::string(80, ' '));
    // The row that the scroll brings in is blank in grey on black, 0x07, although colour 9 was set
    // before the scroll was sent. The new colour applies to printed text alone, as the X below
    // shows with 0x09.
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(session.terminal.screen.at(24, c).attribute, 0x07);
    EXPECT_EQ(session.terminal.screen.rowText(25, 1, 6), "row 25") << "row 25 never scrolls";
    printText(session.console, "X", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    // Column 7 survives the scroll: the terminal's cursor was at (25, 7), the window moved up by
    // one, and the text goes on at (24, 7).
    EXPECT_EQ(session.terminal.screen.rowText(24, 7, 7), "X");
    EXPECT_EQ(session.terminal.screen.at(24, 7).attribute, 0x09);
}

TEST_F(ConsoleOutput, TerminalThatNeverAnswersGetsTheAssumedCursor) {
    ScriptedConsole session({.emulator = Emulator::Silent, .cursorRow = 12, .cursorColumn = 30});
    // The clock is the terminal's fake one, so the seconds waited here pass in the test's time and
    // cost no real time.
    Clock::time_point begin = session.terminal.now();
    session.open();
    // The terminal's cursor really stands at (12, 30), but no report says so. The console then
    // assumes the top left corner and owes no scroll.
    EXPECT_EQ(session.console.screen.row, 1);
    EXPECT_EQ(session.console.screen.column, 1);
    EXPECT_FALSE(session.console.screen.startScrollPending);
    EXPECT_GT(session.terminal.now(), begin) << "it waited for the answers a while";
    EXPECT_LE(session.terminal.now(), begin + 3s) << "and gave up on them when not a byte came";
    // Unidentified: only ANSI.SYS's set, so autowrap stays as it was.
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::AnsiSys);
    EXPECT_TRUE(session.terminal.screen.autowrap);
    EXPECT_TRUE(session.terminal.screen.unknownSequences.empty());
    EXPECT_TRUE(session.terminal.screen.kittyFlags.empty());
}

TEST_F(ConsoleOutput, SlowTerminalsAnswerIsAwaited) {
    // The answers come a quarter of a second late. If open gave up sooner, the console would start
    // at the assumed (1, 1) and not at (12, 30).
    ScriptedConsole session({.answerLatency = 250ms, .cursorRow = 12, .cursorColumn = 30});
    session.open();
    EXPECT_EQ(session.console.screen.row, 12);
    EXPECT_EQ(session.console.screen.column, 30);
}

TEST_F(ConsoleOutput, SyncTermGetsCp437BrightBoldAndDoorWay) {
    // The locale speaks for UTF-8 on purpose: the CP437 bytes expected below can then only come
    // from what the terminal answered about itself.
    useLocale("en_US.UTF-8");
    ScriptedConsole session({.emulator = Emulator::SyncTerm});
    session.open();
    EXPECT_TRUE(contains(session.terminal.output(), "\x1B[=255h"));
    EXPECT_TRUE(session.terminal.screen.doorWay);
    // The mark cuts off what open wrote, so that the checks on the frame do not find bytes of the
    // start sequence.
    std::size_t mark = session.terminal.mark();
    locate(session.console, 3, 1);
    setColor(session.console, 9);
    // In CP437 these bytes are a full block, a light shade, a space, the letter A and an e with an
    // acute accent. They cover both block graphics and an accented letter, and the A shows that
    // plain ASCII passes unchanged.
    printText(session.console, "\xDB\xB0 A\x82", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    std::string frame = session.terminal.output(mark);
    EXPECT_TRUE(contains(frame, "\xDB\xB0 A\x82")) << "CP437 bytes as they are";
    EXPECT_FALSE(contains(frame, "\xE2\x96\x88")) << "no UTF-8";
    EXPECT_TRUE(contains(frame, ";34;1m")) << "bright blue as blue with SGR 1";
    EXPECT_FALSE(contains(frame, ";94m")) << "no aixterm colours";
    EXPECT_EQ(session.drift(), "");
    // The emulator's row text is UTF-8, so the CP437 bytes sent above come back as the characters
    // they stand for.
    EXPECT_EQ(session.terminal.screen.rowText(3, 1, 5), "\u2588\u2591 A\u00E9");
    EXPECT_EQ(session.terminal.screen.at(3, 1).attribute, 0x09);
    closeConsole(session.console);
    EXPECT_TRUE(contains(session.terminal.output(mark), "\x1B[=255l"));
    EXPECT_FALSE(session.terminal.screen.doorWay);
}

TEST_F(ConsoleOutput, XtermWithUtf8LocaleGetsUtf8AndAixtermColours) {
    useLocale("en_US.UTF-8");
    ScriptedConsole session;
    session.open();
    std::size_t mark = session.terminal.mark();
    locate(session.console, 3, 1);
    setColor(session.console, 9);
    printText(session.console, "\xDB\xB0 A\x82", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    std::string frame = session.terminal.output(mark);
    // These three bytes are the UTF-8 form of the full block that byte 0xDB stands for in CP437,
    // so finding them shows that the text was converted on its way out.
    EXPECT_TRUE(contains(frame, "\xE2\x96\x88"));
    EXPECT_FALSE(contains(frame, "\x1B[=255h"));
    EXPECT_EQ(session.drift(), "") << "bright blue without SGR 1, which this terminal draws bold";
    EXPECT_FALSE(session.terminal.screen.at(3, 1).bold);
}

TEST_F(ConsoleOutput, Cp437LocaleOnATerminalThatAnswersNothingGetsCp437) {
    // Nothing answers the probe: the locale decides.
    useLocale("C");
    ScriptedConsole session({.emulator = Emulator::Silent});
    session.open();
    std::size_t mark = session.terminal.mark();
    locate(session.console, 3, 1);
    printText(session.console, "\xDB", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_TRUE(contains(session.terminal.output(mark), "\xDB"));
    // Both checks are needed: the first finds the raw CP437 byte, the second makes sure that the
    // same block was not sent as UTF-8 too.
    EXPECT_FALSE(contains(session.terminal.output(mark), "\xE2\x96\x88"));
}

// Each case gives what the terminal really decodes, what the environment claims, and two results:
// whether the probe was sent and whether text then goes out as UTF-8. Where the probe is sent, its
// result beats the locale: an 8-bit terminal under en_US.UTF-8 still gets CP437. A forced charset,
// a SyncTERM or a terminal that answers nothing leaves the probe out.
TEST_F(ConsoleOutput, CharsetIsMeasuredWhenNothingElseDecides) {
    struct Case {
        const char* name;
        Emulator emulator;
        bool decodesUtf8;
        const char* forced;  // QGATE_CHARSET, or null
        const char* lang;
        bool probed;
        bool utf8Sent;
    } cases[] = {
        {"UTF-8 terminal, no locale", Emulator::Xterm, true, nullptr, "", true, true},
        {"UTF-8 terminal, C locale", Emulator::Xterm, true, nullptr, "C", true, true},
        {"8-bit terminal, UTF-8 locale", Emulator::Xterm, false, nullptr, "en_US.UTF-8", true, false},
        {"8-bit terminal, no locale", Emulator::Xterm, false, nullptr, "", true, false},
        {"SyncTERM, UTF-8 locale", Emulator::SyncTerm, false, nullptr, "C.UTF-8", false, false},
        {"forced UTF-8 on an 8-bit terminal", Emulator::Xterm, false, "utf8", "C", false, true},
        {"forced CP437 on a UTF-8 terminal", Emulator::Xterm, true, "CP437", "C.UTF-8", false, false},
        {"no answers, UTF-8 locale", Emulator::Silent, true, nullptr, "C.UTF-8", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useLocale(c.lang);
        // This has to follow useLocale, which unsets the variable. In the other order the forced
        // charset would be lost and the case would test the locale.
        if (c.forced) environment.set("QGATE_CHARSET", c.forced);
        ScriptedConsole session({.emulator = c.emulator});
        // Set before open, because the probe is sent during open and its effect depends on how the
        // emulator decodes bytes at that moment.
        session.terminal.screen.utf8 = c.decodesUtf8;
        fillTerminal(session.terminal, 6, 7);  // "row 6" and the cursor right after it
        session.open();
        std::string opening = session.terminal.output();
        // C3 A9 is a single accented letter in UTF-8 but two characters in an 8-bit charset. The
        // cursor therefore moves on by one column or by two, and that difference tells the two
        // kinds of terminal apart.
        EXPECT_EQ(contains(opening, "\xC3\xA9"), c.probed);
        // The probe is gone again and the cursor is back where it was.
        EXPECT_EQ(session.terminal.screen.rowText(6), padded("row 6"));
        EXPECT_EQ(session.terminal.screen.row, 6);
        EXPECT_EQ(session.terminal.screen.column, 7);

        std::size_t mark = session.terminal.mark();
        locate(session.console, 3, 1);
        printText(session.console, "\xDB", PrintEnd::Stay);
        EXPECT_EQ(pollKey(session.console), "");
        EXPECT_EQ(contains(session.terminal.output(mark), "\xE2\x96\x88"), c.utf8Sent);
        // The two forced cases send one charset to a terminal that decodes the other, so the
        // screen can't match the console there. Drift is compared just where the charset sent is
        // the one decoded.
        if (c.utf8Sent == c.decodesUtf8) {
            EXPECT_EQ(session.drift(), "");
        }
    }
}

TEST_F(ConsoleOutput, ProbeNearTheRightEdgeHasRoomForBothBytes) {
    for (bool decodesUtf8 : {true, false}) {
        SCOPED_TRACE(decodesUtf8 ? "UTF-8 terminal" : "8-bit terminal");
        // With the locale pointing the wrong way, a right answer can only come from the
        // measurement. If the probe failed at the edge and the locale decided, both passes would
        // fail.
        useLocale(decodesUtf8 ? "C" : "C.UTF-8");  // the locale says the opposite
        ScriptedConsole session;
        session.terminal.screen.utf8 = decodesUtf8;
        // Column 80 is the last one, so two bytes drawn at the cursor would have no room to show a
        // move of two columns. The cursor must still be back in column 80 afterwards and the text
        // of the row intact.
        fillTerminal(session.terminal, 9, 80);
        session.open();
        EXPECT_EQ(session.console.mirror.options.charset, decodesUtf8 ? Charset::Utf8 : Charset::Cp437);
        EXPECT_EQ(session.terminal.screen.rowText(9), padded("row 9"));
        EXPECT_EQ(session.terminal.screen.column, 80);
    }
}

TEST_F(ConsoleOutput, GlyphsOfControlBytesNeverReachTheTerminalAsControls) {
    for (const char* charset : {"utf8", "cp437"}) {
        SCOPED_TRACE(charset);
        environment.set("QGATE_CHARSET", charset);
        ScriptedConsole session;
        session.open();
        std::size_t mark = session.terminal.mark();
        locate(session.console, 5, 1);
        // Glyph bytes: 0-6, 8, 14-27, 127.
        std::string glyphs =
            std::string("\0\1\2\3\4\5\6\x08\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x7F", 23);
        // The length of 23 given to the string's constructor is essential, since the first byte is
        // NUL and the literal would otherwise make an empty string. The bytes are 7 from 0 to 6,
        // one for 8, 14 from 14 to 27, and 127. Byte 7 is left out because printing it rings the
        // bell.
        printText(session.console, glyphs, PrintEnd::Stay);
        EXPECT_EQ(pollKey(session.console), "");
        std::string frame = session.terminal.output(mark);
        // ESC, 0x1B, is missing from this list because the frame's own sequences begin with it. A
        // stray ESC from the text is caught below instead, as a sequence the emulator does not
        // know. Carriage return and line feed are listed although they were not printed: the frame
        // itself must not use them here either.
        for (unsigned char control : {0x00, 0x07, 0x08, 0x0A, 0x0D, 0x0E, 0x0F, 0x7F}) {
            EXPECT_EQ(frame.find(static_cast<char>(control)), std::string::npos) << "byte " << int(control);
        }
        EXPECT_EQ(session.terminal.screen.row, 5) << "the terminal's cursor did not leave the row";
        // On UTF-8 the pictures themselves; CP437 terminals get printable look-alikes.
        if (std::string_view(charset) == "utf8") {
            EXPECT_EQ(session.drift(), "");
        }
        EXPECT_TRUE(session.terminal.screen.unknownSequences.empty());
    }
}

TEST_F(ConsoleOutput, KittyModesArePushedAndPoppedAroundCommandsAndAtTheEnd) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    session.open();
    EXPECT_TRUE(contains(session.terminal.output(), "\x1B[>27u"));
    // The kitty protocol keeps its flags on a stack, and 27 is the sum of 16, 8, 2 and 1.
    // Comparing the whole vector proves that there is exactly one entry. The same comparison after
    // resume would catch a second push without a pop, which would leave one entry behind at the
    // end.
    EXPECT_EQ(session.terminal.screen.kittyFlags, std::vector<int>{27});
    suspendConsole(session.console);
    EXPECT_TRUE(session.terminal.screen.kittyFlags.empty()) << "the command gets the keyboard as found";
    resumeConsole(session.console);
    EXPECT_EQ(session.terminal.screen.kittyFlags, std::vector<int>{27});
    closeConsole(session.console);
    EXPECT_TRUE(session.terminal.screen.kittyFlags.empty());
    EXPECT_TRUE(contains(session.terminal.output(), "\x1B[<u"));
}

TEST_F(ConsoleOutput, CloseShowsTheCursorAndTurnsAutowrapBackOn) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    locate(session.console, 7, 12);
    printText(session.console, "last words", PrintEnd::Stay);
    // No pollKey has come between the drawing and this call, so closeConsole itself has to send
    // the cleared screen and the text before it gives the terminal back.
    closeConsole(session.console);
    const TerminalScreen& shown = session.terminal.screen;
    EXPECT_TRUE(shown.cursorVisible);
    EXPECT_TRUE(shown.autowrap);
    EXPECT_EQ(shown.cursorStyle, 0);
    EXPECT_EQ(shown.row, 7);
    // The ten characters of "last words" start in column 12 and leave the cursor in column 22. The
    // shell goes on from there, so the cursor must not be left where some closing sequence put it.
    EXPECT_EQ(shown.column, 22);
    EXPECT_EQ(shown.scrollTop, 1);
    // The door scrolls rows 1 to 24 alone. A scroll region left at that size would keep row 25
    // fixed for whatever runs next, so the full 25 rows must be back.
    EXPECT_EQ(shown.scrollBottom, 25);
    EXPECT_EQ(shown.rowText(7, 12, 21), "last words") << "the last drawn state was written";
    EXPECT_EQ(session.drift(), "");
    ASSERT_FALSE(session.terminal.rawModeCalls.empty());
    EXPECT_FALSE(session.terminal.rawModeCalls.back());
    // Raw mode goes off after the last byte the door writes.
    ASSERT_FALSE(session.terminal.log.empty());
    EXPECT_EQ(session.terminal.log.back().direction, Direction::RawMode);
}

TEST_F(ConsoleOutput, CloseAfterTheCursorShapeChangedGivesTheTerminalsOwnShape) {
    ScriptedConsole session;
    session.open();
    // The reply is scripted before inputLine is called, since the call returns only when Enter
    // arrives. The Enter ends the reply and is not part of the "z" returned.
    session.terminal.after(1s, "z\r");
    EXPECT_EQ(inputLine(session.console, "?", QuestionMark::No, LineEndAfterReply::No), "z");
    closeConsole(session.console);
    EXPECT_EQ(session.terminal.screen.cursorStyle, 0);
    EXPECT_TRUE(session.terminal.screen.cursorVisible);
}

TEST_F(ConsoleOutput, SuspendAndResumeSwitchRawMode) {
    ScriptedConsole session;
    session.open();
    // Opening the console has already switched raw mode. Clearing the record leaves just the calls
    // made by suspend and resume to compare.
    session.terminal.rawModeCalls.clear();
    suspendConsole(session.console);
    EXPECT_EQ(session.terminal.rawModeCalls, std::vector<bool>{false});
    EXPECT_TRUE(session.terminal.screen.cursorVisible) << "the command gets the cursor shown";
    EXPECT_TRUE(session.terminal.screen.autowrap);
    EXPECT_EQ(session.terminal.screen.scrollBottom, 25);
    resumeConsole(session.console);
    // The extra parentheses are needed because the preprocessor does not see braces as grouping:
    // the comma inside the list would otherwise split it into two macro arguments.
    EXPECT_EQ(session.terminal.rawModeCalls, (std::vector<bool>{false, true}));
    EXPECT_FALSE(session.terminal.screen.cursorVisible);
    EXPECT_FALSE(session.terminal.screen.autowrap);
}

// The answers to the door's queries are read by the door, never by the command or the shell after it.
TEST_F(ConsoleOutput, NoAnswerIsLeftForTheCommandOrTheShell) {
    for (Clock::duration latency : {Clock::duration(2ms), Clock::duration(50ms), Clock::duration(250ms)}) {
        SCOPED_TRACE(std::to_string(latency.count()) + " ns answer latency");
        ScriptedConsole session({.emulator = Emulator::Kitty, .answerLatency = latency});
        session.open();
        clearScreen(session.console);
        printText(session.console, "drawn", PrintEnd::NewLine);
        // This sends the drawing together with a status request. On the slower terminals its
        // answer is still on the way when suspendConsole is called, which is the moment this test
        // is about: the answer has to be read before the command starts.
        EXPECT_EQ(pollKey(session.console), "");
        suspendConsole(session.console);
        EXPECT_EQ(session.terminal.unread(), "") << "left for the command";
        resumeConsole(session.console);
        printText(session.console, "again", PrintEnd::NewLine);
        EXPECT_EQ(pollKey(session.console), "");
        closeConsole(session.console);
        EXPECT_EQ(session.terminal.unread(), "") << "left for the shell";
    }
}

TEST_F(ConsoleOutput, CloseAfterHangupReturns) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    printText(session.console, "unsent", PrintEnd::NewLine);
    // The caller is gone while the text is still unsent. Closing must give up on that text without
    // throwing and still turn raw mode off, as the last recorded call shows.
    session.terminal.hangUpAt(session.terminal.now());
    EXPECT_NO_THROW(closeConsole(session.console));
    EXPECT_FALSE(session.terminal.rawModeCalls.back());
}

TEST_F(ConsoleOutput, HangupWhileDrawingEndsTheRun) {
    ScriptedConsole session;
    session.open();
    session.terminal.hangUpAt(session.terminal.now() + 1s);
    EXPECT_THROW(
        {
            for (int colour = 1;; colour = colour % 15 + 1) {
                // The loop has no end of its own. The exception has to come out of pollKey, as
                // drawing does not notice a hang-up. A hang-up wrongly reported as a key would
                // leave through this break, and EXPECT_THROW would then fail because nothing was
                // thrown.
                if (!pollKey(session.console).empty()) break;
                setColor(session.console, colour, 0);
                locate(session.console, 17, 40);
                printText(session.console, promptText, PrintEnd::Stay);
                printText(session.console, "", PrintEnd::NewLine);
            }
        },
        NormalEnd);
    EXPECT_LE(session.terminal.now(), session.terminal.start() + 2s);
}

TEST_F(ConsoleOutput, SuspendShowsTheCursorWhereTheConsolesCursorIs) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    locate(session.console, 9, 1);
    printText(session.console, "Enter Desired Protocol [Z,Y,P]:  Z", PrintEnd::Stay);
    // The 34 characters printed from column 1 put the console's cursor in column 35. Nothing has
    // been sent since they were drawn, so suspendConsole has to send them and then leave the
    // terminal's cursor at that place.
    suspendConsole(session.console);
    EXPECT_EQ(session.terminal.screen.row, 9);
    EXPECT_EQ(session.terminal.screen.column, 35);
    EXPECT_EQ(session.terminal.screen.rowText(9, 1, 34), "Enter Desired Protocol [Z,Y,P]:  Z");
    EXPECT_EQ(session.drift(), "");
}

TEST_F(ConsoleOutput, ResumeAdoptsTheCursorTheCommandLeft) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    locate(session.console, 3, 1);
    printText(session.console, "before the command", PrintEnd::NewLine);
    suspendConsole(session.console);
    session.terminal.commandDraws("\x1B[2J\x1B[1;1H$ dsz\r\nsending\x1B[12;30H");
    // The counts are cleared after the command has drawn and before the console resumes, so the
    // sum at the end holds the door's own writes and nothing of the command's.
    session.terminal.screen.resetDrawCounts();
    resumeConsole(session.console);
    EXPECT_EQ(session.console.screen.row, 12);
    EXPECT_EQ(session.console.screen.column, 30);
    printText(session.console, "after", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    const TerminalScreen& shown = session.terminal.screen;
    EXPECT_EQ(shown.rowText(12, 30, 34), "after");
    EXPECT_EQ(shown.rowText(1, 1, 5), "$ dsz") << "what the command drew stays";
    EXPECT_EQ(shown.rowText(2, 1, 7), "sending");
    EXPECT_EQ(shown.rowText(3), std::string(80, ' ')) << "the door's old cells are not repainted";
    int draws = 0;
    // Adding up the draws of all cells finds repaints that the row texts can't show: a cell
    // written again with the character it already had leaves the text the same but raises the sum.
    for (const MirrorCell& cell : shown.cells) draws += cell.draws;
    EXPECT_EQ(draws, 5) << "only the five new cells were written";
}

TEST_F(ConsoleOutput, ResumeOnRow25ScrollsAndGoesToRow24) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    suspendConsole(session.console);
    session.terminal.commandDraws("\x1B[23;1Hline 23\x1B[24;1Hline 24\x1B[25;1Hline 25\x1B[25;1H");
    session.terminal.screen.resetDrawCounts();
    resumeConsole(session.console);
    EXPECT_EQ(session.console.screen.row, 24);
    EXPECT_EQ(session.console.screen.column, 1);
    EXPECT_EQ(pollKey(session.console), "");
    const TerminalScreen& shown = session.terminal.screen;
    EXPECT_EQ(shown.rowText(22, 1, 7), "line 23");
    EXPECT_EQ(shown.rowText(23, 1, 7), "line 24");
    EXPECT_EQ(shown.rowText(24), std::string(80, ' '));
    EXPECT_EQ(shown.rowText(25, 1, 7), "line 25");
    int draws = 0;
    for (const MirrorCell& cell : shown.cells) draws += cell.draws;
    EXPECT_EQ(draws, 0) << "the scroll repaints nothing";
    printText(session.console, "next", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(shown.rowText(24, 1, 4), "next");
}

TEST_F(ConsoleOutput, ResumeWithoutAnAnswerKeepsTheConsolesCursor) {
    ScriptedConsole session;
    session.open();
    locate(session.console, 8, 20);
    suspendConsole(session.console);
    // The terminal falls silent only after the suspend, so it is the cursor query made on resume
    // that gets no answer. The console then keeps (8, 20), the place it had when it handed over.
    session.terminal.options.emulator = Emulator::Silent;
    resumeConsole(session.console);
    EXPECT_EQ(session.console.screen.row, 8);
    EXPECT_EQ(session.console.screen.column, 20);
}

TEST_F(ConsoleOutput, LateCursorReportAfterResumeIsNoKey) {
    ScriptedConsole session;
    session.open();
    suspendConsole(session.console);
    session.terminal.options.answerLatency = 900ms;
    // The report for this position begins with ESC [ 1 ; and ends in R, the form in which xterm
    // also sends F3 with a modifier. A cursor on row 1 therefore gives the report that is easiest
    // to mistake for a key.
    session.terminal.commandDraws("\x1B[1;1H");
    resumeConsole(session.console);
    // Two seconds are well past the latency of 900 ms, so the report has certainly arrived when
    // pollKey looks. An empty result then means that it was recognised and dropped, not that it
    // was still on its way.
    session.terminal.idle(2s);
    EXPECT_EQ(pollKey(session.console), "");
}

// The attention prompt's loop: poll, next colour, redraw the line.
struct PromptRun {
    // Counts the passes that drew. The pass whose pollKey returns the key ends the loop before the
    // count goes up, so every counted pass has one drawn state that can become a frame.
    int iterations = 0;
    std::vector<LogEntry> frames;       // writes that drew glyphs
    std::vector<int> colours;           // a prompt cell's foreground after each frame
    std::vector<std::size_t> logIndex;  // where each frame is in the log
};

PromptRun runPrompt(ScriptedConsole& session, Clock::duration span) {
    PromptRun run;
    ScriptedTerminal& terminal = session.terminal;
    terminal.at(terminal.now() + span, "x");  // the key that ends the prompt
    // The hook holds references to the local run and the terminal, so it must be removed before
    // the function returns. Writes without glyphs, such as a cursor move or a mode switch, are not
    // counted as frames.
    terminal.afterWrite = [&](const LogEntry& entry) {
        if (entry.glyphs == 0) return;
        run.frames.push_back(entry);
        // The last index of the log is this very write, as the hook runs after the entry was
        // added. expectEachFrameWaitsForTheAnswer uses these positions to look at what arrived
        // between two frames.
        run.logIndex.push_back(terminal.log.size() - 1);
        // Column 30 of row 18 lies in the prompt only if the text moved down whole, filling
        // columns 1 to 62. Split at the right edge, 41 characters would stay on row 17 and row 18
        // would end at column 21. The mask drops the background and keeps the four foreground
        // bits, including the bright one.
        run.colours.push_back(terminal.screen.at(18, 30).attribute & 0x0F);
    };
    int colour = 0;
    while (pollKey(session.console).empty()) {
        // Keeps a console that never delivers the key from hanging the test run: the prompt is
        // given up with a failure after 100000 passes.
        if (++run.iterations > 100000) {
            ADD_FAILURE() << "the prompt never saw its key";
            break;
        }
        // Runs 1 to 15 and starts again at 1, leaving out 0, which would be black on black. Frame
        // i counted from 0 should thus show i % 15 + 1: frame 14 shows 15 and frame 15 shows 1.
        colour = colour + 1 > 15 ? 1 : colour + 1;
        setColor(session.console, colour, 0);
        locate(session.console, 17, 40);
        printText(session.console, promptText, PrintEnd::Stay);
        printText(session.console, "", PrintEnd::NewLine);
    }
    terminal.afterWrite = nullptr;
    return run;
}

void expectEveryColourShownInOrder(const PromptRun& run) {
    // The sizes are compared first, since a dropped frame would shift every later colour and hide
    // the real cause. An ASSERT in a helper leaves the helper alone, so the calling test goes on
    // with its other checks.
    ASSERT_EQ(static_cast<int>(run.colours.size()), run.iterations) << "one frame per colour drawn";
    for (std::size_t i = 0; i < run.colours.size(); ++i) {
        int expected = static_cast<int>(i % 15) + 1;
        if (run.colours[i] != expected) {
            ADD_FAILURE() << "frame " << i << " shows colour " << run.colours[i] << ", expected " << expected;
            // Stops at the first wrong frame, because one slip puts the following frames out of
            // step and would report each of them.
            return;
        }
    }
}

void expectFramesAtMostAtTheFrameRate(const PromptRun& run) {
    for (std::size_t i = 1; i < run.frames.size(); ++i) {
        // The microsecond allows for rounding when the frame times are worked out from a period
        // that is not a whole number of clock ticks.
        if (run.frames[i].at - run.frames[i - 1].at < framePeriod - 1us) {
            ADD_FAILURE() << "frames " << i - 1 << " and " << i << " only "
                          << std::chrono::duration_cast<std::chrono::microseconds>(run.frames[i].at -
                                                                                   run.frames[i - 1].at)
                                 .count()
                          << " us apart";
            return;
        }
    }
}

// Every frame asks for a status report, and the next frame waits for its answer.
void expectEachFrameWaitsForTheAnswer(const ScriptedTerminal& terminal, const PromptRun& run) {
    for (std::size_t i = 0; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].statusRequests, 1) << "frame " << i;
        // The request must be the last thing in the frame. A terminal handles its input in order,
        // so the answer then says that the whole frame before it has been taken in.
        EXPECT_TRUE(run.frames[i].bytes.ends_with("\x1B[5n")) << "frame " << i;
        if (i == 0) continue;
        int answers = 0;
        // Looks at the log strictly between the previous frame and this one. An answer logged
        // there arrived before this frame was written, and at least one is required.
        for (std::size_t k = run.logIndex[i - 1] + 1; k < run.logIndex[i]; ++k) {
            const LogEntry& entry = terminal.log[k];
            if (entry.direction == Direction::Input && contains(entry.bytes, "\x1B[0n")) ++answers;
        }
        if (answers == 0) {
            ADD_FAILURE() << "frame " << i << " went out before the answer to frame " << i - 1;
            return;
        }
    }
}

TEST_F(ConsoleOutput, PromptFramesFollowTheFrameRate) {
    ScriptedConsole session;
    session.open();
    PromptRun run = runPrompt(session, 2s);
    // 140 frame periods fit in 2 s; the state drawn when the key comes is sent too.
    EXPECT_LE(run.frames.size(), 142u);
    EXPECT_GE(run.frames.size(), 120u) << "the frame rate is kept up";
    expectFramesAtMostAtTheFrameRate(run);
    expectEachFrameWaitsForTheAnswer(session.terminal, run);
    expectEveryColourShownInOrder(run);
    EXPECT_EQ(session.drift(), "");
}

TEST_F(ConsoleOutput, PromptFramesWaitForASlowTerminal) {
    ScriptedConsole session({.answerLatency = 50ms});
    session.open();
    PromptRun run = runPrompt(session, 2s);
    // An answer takes 50 ms, longer than a frame period of about 14 ms, so the answers set the
    // pace. In 2 s that gives 40 frames, and one more at the start and one at the end make 42. The
    // lower bound leaves room for some delay on the way.
    EXPECT_LE(run.frames.size(), 42u);
    EXPECT_GE(run.frames.size(), 35u);
    expectEachFrameWaitsForTheAnswer(session.terminal, run);
    expectEveryColourShownInOrder(run);
    EXPECT_EQ(session.drift(), "");
}

// A terminal that answers nothing, and one that answers DA1 but not the status
// request it was sent at start: neither is asked again, and the frame rate alone paces.
TEST_F(ConsoleOutput, PromptFramesOnATerminalThatLeftTheStatusRequestUnansweredGoAtTheFrameRate) {
    const std::pair<const char*, Emulator> terminals[] = {
        {"answers nothing", Emulator::Silent},
        {"answers DA1 but no status request", Emulator::NoStatus},
    };
    for (const auto& [name, emulator] : terminals) {
        SCOPED_TRACE(name);
        ScriptedConsole session({.emulator = emulator});
        session.open();
        EXPECT_FALSE(session.console.profile.answersStatus);
        PromptRun run = runPrompt(session, 3s);
        ASSERT_GE(run.frames.size(), 2u);
        for (std::size_t i = 0; i < run.frames.size(); ++i)
            EXPECT_EQ(run.frames[i].statusRequests, 0) << "frame " << i << ": never asked";
        EXPECT_GE(run.frames.size(), 200u) << "the frame rate alone paces";
        // At 70 frames a second, 3 s hold 210 periods. The frame at the very start and the one
        // sent when the key comes bring the limit to 212.
        EXPECT_LE(run.frames.size(), 212u);
        expectFramesAtMostAtTheFrameRate(run);
        // Every pass reaches the caller, in its colour; an unidentified terminal shows
        // the bright ones as SGR 1, which this emulator draws as a bold font.
        ASSERT_EQ(static_cast<int>(run.colours.size()), run.iterations) << "one frame per colour drawn";
        // Only the three low bits are compared, because the bright bit is shown as bold here and
        // does not appear in the cell's colour. Colour 9 is seen as 1, for example, and colour 15
        // as 7.
        for (std::size_t i = 0; i < run.colours.size(); ++i)
            EXPECT_EQ(run.colours[i] & 7, static_cast<int>(i % 15 + 1) & 7) << "frame " << i;
    }
}

// A terminal that stops answering (a caller's receiver swallowing the door's output):
// the end waits for the last answer no longer than a short bound.
TEST_F(ConsoleOutput, EndWaitsBrieflyForAnAnswerThatNeverComes) {
    for (bool beforeACommand : {false, true}) {
        SCOPED_TRACE(beforeACommand ? "before a command" : "at the end");
        // A link slow enough that the answer to a frame may take more than a second.
        ScriptedConsole session({.answerLatency = 50ms});
        session.open();
        printText(session.console, "Press any key", PrintEnd::NewLine);
        EXPECT_EQ(pollKey(session.console), "");
        // Lets the answer to the first frame arrive, so the console has had one full exchange with
        // this terminal before it falls silent.
        session.terminal.idle(1s);
        session.terminal.options.emulator = Emulator::Silent;
        // A big last screen: its answer, if it came, would take seconds on this link.
        for (int row = 1; row <= 20; ++row) printText(session.console, std::string(79, 'x'), PrintEnd::NewLine);
        printText(session.console, "Download Successful.", PrintEnd::NewLine);
        std::size_t mark = session.terminal.mark();
        EXPECT_EQ(pollKey(session.console), "");  // the thanks go out, with a request never answered
        ASSERT_EQ(session.terminal.writes(mark).size(), 1u);
        ASSERT_EQ(session.terminal.writes(mark).front().statusRequests, 1);
        clearScreen(session.console);
        // The clear must still be unsent here. The time limit below is then measured while the
        // console has both an answer outstanding and one last change to deliver.
        ASSERT_EQ(session.terminal.writes(mark).size(), 1u) << "drawing only records";
        Clock::time_point lastScreen = session.terminal.writes(mark).front().at;
        if (beforeACommand)
            suspendConsole(session.console);
        else
            closeConsole(session.console);
        // Measured from the write whose answer never comes, not from the call to close or suspend.
        // The limit therefore covers the whole wait for that answer together with sending the
        // final clear.
        EXPECT_LE(session.terminal.now() - lastScreen, 600ms);
        EXPECT_EQ(session.terminal.screen.rowText(1), padded("")) << "the clear reached the terminal";
        EXPECT_TRUE(session.terminal.screen.cursorVisible);
    }
}

TEST_F(ConsoleOutput, PromptFramesWithRedirectedInputGoAtTheFrameRate) {
    // Nothing can answer a status request when standard input is not the terminal.
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    ScriptedTerminal& terminal = session.terminal;
    int frames = 0, requests = 0;
    Clock::time_point first{}, last{};
    terminal.afterWrite = [&](const LogEntry& entry) {
        if (entry.glyphs == 0) return;
        if (frames++ == 0) first = entry.at;
        last = entry.at;
        requests += entry.statusRequests;
    };
    for (int colour = 1; colour <= 71; ++colour) {
        // The colour differs from that of the pass before, so each pass changes the screen and has
        // something to send. Drawing the same colour twice could give fewer frames than the 71
        // expected.
        setColor(session.console, colour % 15 + 1, 0);
        locate(session.console, 17, 40);
        printText(session.console, promptText, PrintEnd::Stay);
        printText(session.console, "", PrintEnd::NewLine);
        // Used in place of pollKey, as this test is about output alone. Each call has to send the
        // state just drawn and keep the distance to the frame before it.
        bringTerminalUpToDate(session.console);
    }
    terminal.afterWrite = nullptr;
    EXPECT_EQ(frames, 71);
    EXPECT_EQ(requests, 0);
    // From the first to the last of 71 frames there are 70 gaps. Measuring the total, with one
    // microsecond for rounding, shows that the pace holds without any answers.
    EXPECT_GE(last - first, 70 * framePeriod - 1us);
}

// One console operation after which, or during which, the terminal must show everything drawn so
// far. The run member is a plain function pointer, so the lambdas in the table can't capture
// anything and get the session as their argument.
struct FlushingOperation {
    const char* name;
    // Runs the operation; a key for it to take arrives a second later.
    void (*run)(ScriptedConsole&);
    // True for the two operations that block for a key. For them it matters what the caller sees
    // during the wait, so looking at the screen after the operation returned would be too late.
    bool checkWhileWaiting;  // the check is made when the console waits for its input
};

// clang-format off
const FlushingOperation flushingOperations[] = {
    {"sleepOrKey", [](ScriptedConsole& s) { s.terminal.after(1s, "k"); sleepOrKey(s.console, 5); }, true},
    {"inputLine",  [](ScriptedConsole& s) { s.terminal.after(1s, "z\r"); inputLine(s.console, "> ", QuestionMark::No, LineEndAfterReply::No); }, true},
    {"pollKey",    [](ScriptedConsole& s) { pollKey(s.console); }, false},
    {"suspendConsole", [](ScriptedConsole& s) { suspendConsole(s.console); }, false},
    {"closeConsole",   [](ScriptedConsole& s) { closeConsole(s.console); }, false},
};
// clang-format on

TEST_F(ConsoleOutput, TerminalIsUpToDateBeforeTheConsoleWaitsOrHandsOver) {
    for (const FlushingOperation& operation : flushingOperations) {
        SCOPED_TRACE(operation.name);
        ScriptedConsole session;
        session.open();
        clearScreen(session.console);
        locate(session.console, 5, 1);
        printText(session.console, "first colour", PrintEnd::Stay);
        // The same cells again: the first state waits as a frame of its own, this one is still to be sent.
        setColor(session.console, 12);
        locate(session.console, 5, 1);
        printText(session.console, "second", PrintEnd::NewLine);
        setColor(session.console, 3, 4);
        printText(session.console, "and more", PrintEnd::Stay);
        // Guards the test itself: if the changes had already gone out, the checks below would pass
        // without the operation having done anything.
        ASSERT_NE(session.drift(), "") << "the test wants changes still unsent";
        std::string whileWaiting = "never waited";
        session.terminal.beforeScriptedInput = [&] {
            // Keeps the result of the first wait alone. The starting text doubles as a sign that
            // the hook never ran: it is not empty, so an operation that did not wait for its input
            // fails the check.
            if (whileWaiting == "never waited") whileWaiting = session.drift();
        };
        operation.run(session);
        session.terminal.beforeScriptedInput = nullptr;
        if (operation.checkWhileWaiting)
            EXPECT_EQ(whileWaiting, "");
        else
            EXPECT_EQ(session.drift(), "");
        // "second" covers the first six characters of "first colour", that is "first" and its
        // space, and leaves "colour" behind it.
        EXPECT_EQ(session.terminal.screen.rowText(5, 1, 12), "secondcolour");
        EXPECT_EQ(session.terminal.screen.at(5, 1).attribute, 0x0C);
        EXPECT_EQ(session.terminal.screen.rowText(6, 1, 8), "and more");
        // The high half of the attribute is the background and the low half the foreground, so
        // colour 3 on 4 gives 0x43.
        EXPECT_EQ(session.terminal.screen.at(6, 1).attribute, 0x43);
    }
}

// Editing keys typed ahead are handled at full speed: the frames do not wait for each
// key, and the frame that goes out shows where the keys led.
TEST_F(ConsoleOutput, TypedAheadEditingKeysAreHandledBeforeTheNextFrame) {
    ScriptedConsole session;
    session.open();
    std::string keys;
    // Each round nets "ax": a and b are typed, Backspace takes the b away, Left steps back before
    // the a, Right returns behind it, and x is added. An editing key handled wrongly or out of
    // order changes the reply, so the text itself checks the editor.
    for (int i = 0; i < 100; ++i) keys += "ab\b\x1B[D\x1B[Cx";  // a, b, Backspace, Left, Right, x
    keys += "\r";
    // All the keys arrive at the same moment, so they wait in the queue together. With a pause
    // between them, a frame for each key would be right and the count below would mean nothing.
    session.terminal.after(1s, keys);
    std::size_t mark = session.terminal.mark();
    std::string reply = inputLine(session.console, "> ", QuestionMark::No, LineEndAfterReply::No);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "ax";
    EXPECT_EQ(reply, expected);
    int frames = 0;
    for (const LogEntry& entry : session.terminal.writes(mark))
        if (entry.glyphs > 0) ++frames;
    EXPECT_LE(frames, 3) << "a frame for every few keys";
    bringTerminalUpToDate(session.console);
    EXPECT_EQ(session.drift(), "");
}

// Keys typed ahead let the editor's intermediate states go unsent, but a clear never
// wipes what was drawn before it unseen.
TEST_F(ConsoleOutput, ClearSendsWhatItWipesEvenWithKeysWaiting) {
    ScriptedConsole session;
    session.open();
    printText(session.console, "Download Successful.", PrintEnd::NewLine);
    session.terminal.type("keys the caller's receiver left");
    // Moves the typed bytes into the console's key queue without going through an operation that
    // would also send the screen. The next line makes sure that a key is really waiting when the
    // clear is made.
    ASSERT_TRUE(pumpInputOnce(session.console, session.terminal.now()));
    ASSERT_TRUE(keyWaiting(session.console.input.keys));
    clearScreen(session.console);
    bringTerminalUpToDate(session.console);
    // The final screen can't show this, because the clear has wiped the line. Only the bytes that
    // were sent prove that the caller got to see it.
    EXPECT_NE(session.terminal.output().find("Download Successful."), std::string::npos);
    EXPECT_EQ(session.drift(), "");
}

TEST_F(ConsoleOutput, BellSoundsOnTheTerminal) {
    ScriptedConsole session;
    session.open();
    printText(session.console, "\a", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.bells, 1);
    printText(session.console, "\a", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    // The second bell changes no cell on the screen. A console that sends nothing while the cells
    // stay the same would lose it.
    EXPECT_EQ(session.terminal.screen.bells, 2) << "a bell in each frame";
}

TEST_F(ConsoleOutput, OneBelGoesWithAFrameHoweverManyRang) {
    ScriptedConsole session;
    session.open();
    printText(session.console, std::string(500, '\a'), PrintEnd::Stay);
    printText(session.console, "x\a\a", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.bells, 1);
    // The 500 bells before the x took up no columns, or it would not stand in column 1.
    EXPECT_EQ(session.terminal.screen.rowText(1, 1, 1), "x");
}

TEST_F(ConsoleOutput, StreamOutputWritesOnlyPrintedBytes) {
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    setColor(session.console, 9);
    clearScreen(session.console);
    locate(session.console, 5, 5);
    printText(session.console, "one", PrintEnd::NextZone);
    printText(session.console, "two", PrintEnd::NewLine);
    EXPECT_EQ(pollKey(session.console), "");
    suspendConsole(session.console);
    resumeConsole(session.console);
    closeConsole(session.console);
    // The colour, the clear, the cursor move and the hand-over leave no trace in the output. The
    // comma-style end pads "one" with 11 spaces to the print zone of 14 columns, so "two" starts
    // in column 15, and the line ends in CR LF.
    EXPECT_EQ(session.terminal.output(), "one           two\r\n");
}

TEST_F(ConsoleOutput, HangupWhileWaitingForTheStartAnswersEndsTheRun) {
    ScriptedConsole session({.emulator = Emulator::Silent});
    // The hang-up falls into the wait for answers that a silent terminal never sends. The run has
    // to end there with NormalEnd and not go on with assumed values for a caller who has left.
    session.terminal.hangUpAt(session.terminal.now() + 100ms);
    EXPECT_THROW(session.open(), NormalEnd);
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// No frame shows the middle of one console operation: a reply typed with its Enter
// in one packet, then the screen cleared and drawn anew. Each write leaves the
// terminal either with the reply's row as it was, or cleared.
TEST(ConsoleFrames, AClearAfterAReplyIsNeverShownHalfDone) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    for (int row = 1; row <= 17; ++row) {
        locate(session.console, row, 1);
        printText(session.console, "statistics row " + std::to_string(row), PrintEnd::Stay);
    }
    locate(session.console, 18, 1);
    session.terminal.after(1s, "a\r");
    std::vector<std::string> halfDone;
    session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry&) {
        const TerminalScreen& shown = session.terminal.screen;
        bool topShown = shown.rowText(1).starts_with("statistics row 1");
        bool bottomShown = shown.rowText(17).starts_with("statistics row 17");
        // Rows 1 and 17 are both drawn before the clear and both gone after it. Finding one
        // without the other means that a write stopped in the middle of the clear. The texts are
        // collected so that a failure can show what was on the screen.
        if (topShown != bottomShown) halfDone.push_back(shown.rowText(1) + " / " + shown.rowText(17));
    };
    EXPECT_EQ(inputLine(session.console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No),
              "a");
    clearScreen(session.console);
    locate(session.console, 10, 10);
    printText(session.console, "after the clear", PrintEnd::NewLine);
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.afterWrite = nullptr;
    // The call to front() is safe on an empty vector because GoogleTest evaluates the streamed
    // message only when the check fails, and then there is at least one entry.
    EXPECT_TRUE(halfDone.empty()) << halfDone.front();
    EXPECT_EQ(session.drift(), "");
}

// After a command has drawn, the closing line and the clear after it never erase
// what the command drew except with the clear itself.
TEST(ConsoleFrames, TheClosingLineNeverErasesWhatACommandDrew) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    suspendConsole(session.console);
    // The last CR LF leaves the cursor at the start of row 4. The console takes that position over
    // on resume, so the closing line is printed below the command's three rows.
    session.terminal.commandDraws("\x1B[1;1Hsz 1.0 sending\r\n\x1B[2;1Hfile one\r\n\x1B[3;1Hfile two\r\n");
    resumeConsole(session.console);
    bool erasedEarly = false;
    session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry&) {
        const TerminalScreen& shown = session.terminal.screen;
        bool commandGone = !shown.rowText(1).starts_with("sz 1.0 sending");
        bool closingShown = shown.rowText(5).find("Download Successful") != std::string::npos ||
                            shown.rowText(4).find("Download Successful") != std::string::npos;
        // The closing line may stand together with the command's rows, and both may be gone after
        // the clear. The one wrong picture is the closing line on a screen from which the
        // command's output has already vanished.
        if (commandGone && closingShown) erasedEarly = true;
    };
    printText(session.console, "Download Successful.", PrintEnd::NewLine);
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.afterWrite = nullptr;
    EXPECT_FALSE(erasedEarly) << "a frame erased the command's rows while the closing line stood";
    EXPECT_EQ(session.drift(), "");
}

// A name of 64 KB scrolls the window many times in one printText: one frame shows
// where it ends, not one frame a line.
TEST(ConsoleFrames, ALongTextIsOneFrame) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    // Sends the clear ahead of the mark, so that it is not counted among the frames of the long
    // text.
    EXPECT_EQ(pollKey(session.console), "");
    std::size_t mark = session.terminal.mark();
    locate(session.console, 20, 1);
    // 65536 characters fill 819 rows of 80 columns and 16 columns of one more. The window
    // therefore scrolls some 800 times in this one call, far more than the frames allowed below.
    printText(session.console, std::string(64 * 1024, 'N'), PrintEnd::NewLine);
    printText(session.console, "next", PrintEnd::NewLine);
    EXPECT_EQ(pollKey(session.console), "");
    int frames = 0;
    for (const auto& entry : session.terminal.writes(mark)) frames += entry.glyphs > 0 ? 1 : 0;
    // The text's frame, and the one before the line after it takes the text's first row away.
    EXPECT_LE(frames, 2);
    EXPECT_EQ(session.drift(), "");
}

// Each text that scrolls the window in turn keeps what it drew: lines printed on the
// last row one after another all reach the terminal.
TEST(ConsoleFrames, LinesThatScrollOneAfterAnotherAllShow) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    locate(session.console, 24, 1);
    for (int line = 1; line <= 30; ++line)
        printText(session.console, "line " + std::to_string(line), PrintEnd::NewLine);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.drift(), "");
    EXPECT_EQ(session.terminal.screen.rowText(23), padded("line 30"));
    EXPECT_EQ(session.terminal.screen.rowText(1), padded("line 8"));
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// Drawing only records: it writes nothing, reads nothing and never ends the run,
// even when it draws over what the terminal has not yet seen, or the caller has hung
// up. The next wait sends, and notices the hang-up.
TEST(ConsoleOneWriter, DrawingNeitherWritesNorReadsNorEnds) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    std::size_t mark = session.terminal.mark();
    // A key is ready and the caller is already gone before anything is drawn. An operation that
    // read input or wrote output while drawing would therefore be noticed, by a changed mark or by
    // an exception.
    session.terminal.type("k");
    session.terminal.hangUpAt(session.terminal.now());
    EXPECT_NO_THROW({
        printText(session.console, "Download Successful.", PrintEnd::NewLine);
        clearScreen(session.console);  // wipes a line the terminal has not seen
        locate(session.console, 20, 1);
        printText(session.console, std::string(64 * 1024, 'N'), PrintEnd::NewLine);
        setColor(session.console, 14, 1);
        printText(session.console, "\a", PrintEnd::Stay);
    });
    EXPECT_EQ(session.terminal.mark(), mark) << "nothing written or read while drawing";
    // The hang-up counts for more than the typed "k": pollKey ends the run and does not return the
    // key.
    EXPECT_THROW(pollKey(session.console), NormalEnd);
}

// Operations that each draw over the last one's unseen state, with no wait between:
// the terminal gets a few whole states, not one frame per operation, and every frame
// shows a state between two operations.
TEST(ConsoleOneWriter, ChangesThatOutrunTheLinkAreThinnedNeverTorn) {
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    std::size_t mark = session.terminal.mark();
    std::vector<std::string> torn;
    session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry&) {
        const TerminalScreen& shown = session.terminal.screen;
        std::string first = shown.rowText(1);
        bool blank = first == padded("") || first == padded("last");
        // Rebuilds row 2 from row 1. The search for a space starts at position 5, where the number
        // begins, so "pass 12" followed by blanks is cut at position 7 and row 2 must read "pass
        // 12 end". Rows from two different passes, or a row 1 without its row 2, do not match.
        bool whole =
            first.starts_with("pass ") && shown.rowText(2) == padded(first.substr(0, first.find(' ', 5)) + " end");
        if (!blank && !whole) torn.push_back(first + " / " + shown.rowText(2));
    };
    // No wait comes between the passes, so the fake clock gives the console no chance to send. The
    // states pile up far beyond what it keeps for sending.
    for (int pass = 1; pass <= 1000; ++pass) {
        locate(session.console, 1, 1);
        printText(session.console, "pass " + std::to_string(pass), PrintEnd::NewLine);
        printText(session.console, "pass " + std::to_string(pass) + " end", PrintEnd::NewLine);
        clearScreen(session.console);
    }
    printText(session.console, "last", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.afterWrite = nullptr;
    EXPECT_TRUE(torn.empty()) << torn.front();
    constexpr std::size_t fewFrames = 16;
    // 1000 passes with three operations each would make thousands of frames if every state were
    // sent. A small fixed limit shows that the number does not grow with the passes.
    EXPECT_LE(session.terminal.writes(mark).size(), fewFrames);
    RecordProperty("frames", std::to_string(session.terminal.writes(mark).size()));
    EXPECT_GT(session.console.frames.passedOver, 0u) << "states beyond the queue's bound are passed over";
    EXPECT_EQ(session.drift(), "");
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// A frame that keys typed ahead go before: its wait ends as the key comes, while the
// frame's slot is still ahead and its answer already in; a frame that keys do not
// stop goes at its slot with the key queued.
TEST(ConsoleFrameWaits, AKeyEndsTheWaitOfAFrameThatKeysGoBeforeAsItComes) {
    ScopedEnvironment environment;
    // This test has no fixture to force the charset, so it does so itself.
    environment.set("QGATE_CHARSET", "utf8");
    for (bool keysFirst : {true, false}) {
        SCOPED_TRACE(keysFirst ? "keys first" : "the whole frame");
        // The times are chosen to come in order: the answer to the first frame after 2 ms, the key
        // after 5 ms, and the next frame's slot only after a full period of about 14 ms. When the
        // key comes, the slot is thus the one thing the second frame still waits for.
        ScriptedConsole session({.answerLatency = 2ms});
        session.open();
        printText(session.console, "one", PrintEnd::NewLine);
        bringTerminalUpToDate(session.console);
        Clock::time_point sent = session.terminal.now();
        printText(session.console, "two", PrintEnd::NewLine);
        session.terminal.after(5ms, "k");
        if (keysFirst) {
            EXPECT_FALSE(bringTerminalUpToDateBeforeKeys(session.console));
            // The clock stands at the moment the key arrived, which shows that the wait was broken
            // off by the key and did not run on to the frame's slot.
            EXPECT_EQ(session.terminal.now(), sent + 5ms);
            EXPECT_EQ(session.terminal.screen.rowText(2), padded("")) << "the frame waits";
        } else {
            bringTerminalUpToDate(session.console);
            EXPECT_EQ(session.terminal.now(), sent + framePeriod);
            EXPECT_EQ(session.terminal.screen.rowText(2), padded("two"));
        }
        // Neither call takes the key out of the queue. It is still there for the next poll,
        // whether it cut the wait short or arrived while the frame was waiting.
        EXPECT_EQ(pollKey(session.console), "k");
    }
}

}  // namespace
}  // namespace qgate
