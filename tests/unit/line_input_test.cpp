// inputLine through the real console on a scripted terminal: replies, "Redo
// from start", the break, the function-key line, redirected input, the stream,
// the pause and the printer echo.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "door/program_end.h"
#include "system/item_reader.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

// The door's reply prompt: 33 bytes, so the reply starts in column 34.
constexpr std::string_view prompt = "Enter Desired Protocol [Z,Y,P]:  ";
// The column numbers in the tests are 34 plus the length of the reply up to the cursor: 34 for an
// empty reply, 35 after "z", 37 after "abc". This stops the build if the prompt's length changes,
// before those numbers go wrong one by one.
static_assert(prompt.size() == 33);
constexpr int promptRow = 10;

// What a terminal sends for the key, as raw bytes. Tests append these to typed text to move the
// cursor inside the reply before Enter or a break.
const std::string home = "\x1B[H";
const std::string right = "\x1B[C";
const std::string insertKey = "\x1B[2~";

// SetUp runs before the test body, so the character set is in the environment before a test's
// ScriptedConsole is constructed. The fixture also outlives that local console.
class LineInput : public ::testing::Test {
  protected:
    ScopedEnvironment environment;
    void SetUp() override { environment.set("QGATE_CHARSET", "utf8"); }
};

// A console with a cleared screen and the cursor at the start of the prompt row.
void prepare(ScriptedConsole& session) {
    // The console is opened first because screenOutput is read afterwards. Where it is false,
    // neither the clear nor the locate is done, so the stream tests can expect the prompt to be
    // the first bytes written.
    session.open();
    if (session.console.screenOutput) clearScreen(session.console);
    if (session.console.screenOutput) locate(session.console, promptRow, 1);
}

// Asks with neither a question mark nor a line end, so the cursor stays on the row of the reply.
// The checks of row and column after a call depend on that.
std::string ask(ScriptedConsole& session) {
    return inputLine(session.console, prompt, QuestionMark::No, LineEndAfterReply::No);
}

// Two screens are checked: console.screen is the console's own record and can be read right after
// the call, while the terminal's rows are read after pollKey. The empty result of pollKey also
// shows that "z" and Enter were both used up by the reply.
TEST_F(LineInput, ReplyZReturnsZWithTheCursorRightAfterIt) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "z\r");
    EXPECT_EQ(ask(session), "z");
    EXPECT_EQ(session.console.screen.row, promptRow);
    EXPECT_EQ(session.console.screen.column, 35);
    EXPECT_FALSE(session.console.screen.cursorVisible);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "z"));
    EXPECT_EQ(session.terminal.screen.rowText(promptRow + 1), padded(""));
    EXPECT_FALSE(session.terminal.screen.cursorVisible);
    // The door's next output continues right after the reply.
    printText(session.console, "!", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    // Both column bounds are included, so 34 to 35 is two characters: the reply and the "!"
    // printed straight after it.
    EXPECT_EQ(session.terminal.screen.rowText(promptRow, 34, 35), "z!");
    EXPECT_EQ(session.drift(), "");
}

// A comma makes the reply unacceptable, and the whole prompt is asked again. The refused reply
// stays on row 10, the message takes row 11 and the second prompt row 12, where the cursor ends at
// column 35 after "z".
TEST_F(LineInput, CommaReplyRedoesFromStart) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "Z,Y\r");
    session.terminal.after(2s, "z\r");
    EXPECT_EQ(ask(session), "z");
    EXPECT_EQ(pollKey(session.console), "");
    const TerminalScreen& shown = session.terminal.screen;
    EXPECT_EQ(shown.rowText(promptRow), padded(std::string(prompt) + "Z,Y"));
    EXPECT_EQ(shown.rowText(promptRow + 1), padded("Redo from start"));
    EXPECT_EQ(shown.rowText(promptRow + 2), padded(std::string(prompt) + "z"));
    EXPECT_EQ(session.console.screen.row, promptRow + 2);
    EXPECT_EQ(session.console.screen.column, 35);
}

TEST_F(LineInput, FreshReplyAfterRedoStartsInOverwriteMode) {
    // Insert mode was on in the first reply; the new one starts empty, insert off.
    ScriptedConsole session;
    // The comma in "a,b" is what forces the second reply. There "xy", Home and "z" give "zy" when
    // "z" replaces "x"; insert mode left over from the first reply would give "zxy".
    prepare(session);
    session.terminal.after(1s, "a,b" + insertKey + "\r");
    session.terminal.after(2s, "xy" + home + "z\r");
    EXPECT_EQ(ask(session), "zy");
}

// Enter alone is a valid reply and does not cause a redo. The cursor stays in column 34, the first
// one after the prompt.
TEST_F(LineInput, EmptyReplyReturnsEmptyText) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "\r");
    EXPECT_EQ(ask(session), "");
    EXPECT_EQ(session.console.screen.column, 34);
}

TEST_F(LineInput, KeysTypedBeforeTheCallAreTheFirstOfTheReply) {
    ScriptedConsole session;
    prepare(session);
    // These bytes are already waiting when the call starts, so the scripted clock must advance by
    // less than a second. A call that dropped them would have nothing left to end it.
    session.terminal.type("p\r");
    Clock::time_point before = session.terminal.now();
    EXPECT_EQ(ask(session), "p");
    EXPECT_LT(session.terminal.now() - before, 1s);
}

TEST_F(LineInput, LoneEscEraseTheReply) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "abc");
    // Esc is also the first byte of longer key sequences. It arrives alone with a second of
    // silence after it, so it counts as the key itself; the same byte followed at once by "q" is
    // Alt+Q in the bell test.
    session.terminal.after(2s, "\x1B");
    session.terminal.after(3s, "z\r");
    EXPECT_EQ(ask(session), "z");
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "z"));
}

TEST_F(LineInput, KeyWithoutActionRingsTheBell) {
    ScriptedConsole session;
    prepare(session);
    // Alt+Q and Up: a bell each, in frames of their own (one BEL goes with a frame).
    session.terminal.after(1s, "a\x1Bq");
    session.terminal.after(2s, "\x1B[A\r");
    // Neither refused key leaves text in the reply or ends it, so only the "a" typed first comes
    // back.
    EXPECT_EQ(ask(session), "a");
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.bells, 2);
}

TEST_F(LineInput, CursorIsShownWhileWaitingWithTheModesShape) {
    ScriptedConsole session;
    prepare(session);
    struct Seen {
        bool visible;
        int style, row, column;
    };
    std::vector<Seen> seen;
    // The hook runs just before each scripted chunk is delivered, so it records what the terminal
    // showed while the editor was waiting. Three chunks give three entries: the empty reply, the
    // reply after "a", and the reply after Ins.
    session.terminal.beforeScriptedInput = [&] {
        const TerminalScreen& shown = session.terminal.screen;
        seen.push_back({shown.cursorVisible, shown.cursorStyle, shown.row, shown.column});
    };
    session.terminal.after(1s, "a");
    session.terminal.after(2s, insertKey);
    session.terminal.after(3s, "\r");
    EXPECT_EQ(ask(session), "a");
    // The hook holds a reference to the local vector. It is taken out once the reply is done, so
    // nothing later in the test can add an entry.
    session.terminal.beforeScriptedInput = nullptr;
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& wait : seen) EXPECT_TRUE(wait.visible);
    EXPECT_EQ(seen[0].column, 34);
    EXPECT_EQ(seen[1].column, 35);
    EXPECT_EQ(seen[2].column, 35);
    for (const Seen& wait : seen) EXPECT_EQ(wait.row, promptRow);
    // These are the cursor style numbers of the terminal's own control sequence: 1 and 2 are a
    // block, 3 and 4 an underline, blinking and steady in turn. Either form passes, since only the
    // shape tells the mode.
    EXPECT_TRUE(seen[0].style == 3 || seen[0].style == 4) << "underline in overwrite mode, not " << seen[0].style;
    EXPECT_TRUE(seen[1].style == 3 || seen[1].style == 4) << seen[1].style;
    EXPECT_TRUE(seen[2].style == 1 || seen[2].style == 2) << "a block in insert mode, not " << seen[2].style;
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_FALSE(session.terminal.screen.cursorVisible) << "hidden again after the reply";
}

// One way to type "abc" and then break. The name goes into the failure trace, as all the cases run
// in one test.
struct BreakCase {
    const char* name;
    Emulator emulator;
    std::string keys;
};

// Except in the last case, Home puts the cursor back on "a" before the break. The expected column
// 37 can then only come from the break moving the cursor past the reply; a cursor left alone would
// be in column 34.
const BreakCase breakKeys[] = {
    {"Ctrl+C", Emulator::Xterm, "abc" + home + "\x03"},
    {"kitty Ctrl+C", Emulator::Kitty, kittyTyped("abc") + home + kittyPress('c', 5)},
    {"kitty Ctrl+Pause", Emulator::Kitty, kittyTyped("abc") + home + kittyPress(57362, 5)},
    {"typed ahead, Ctrl+C in the same batch", Emulator::Xterm, std::string("abc\x03", 4)},
};

TEST_F(LineInput, BreakEndsWithTheReplyCompleteOnTheScreen) {
    for (const BreakCase& key : breakKeys) {
        SCOPED_TRACE(key.name);
        // Each case gets a console of its own, because a break leaves the editor by an exception
        // and the next case must start from a cleared screen.
        ScriptedConsole session({.emulator = key.emulator});
        prepare(session);
        session.terminal.after(1s, key.keys);
        EXPECT_THROW(ask(session), BreakEnd);
        // The cursor stands after the reply, where "*Break*" goes.
        EXPECT_EQ(session.console.screen.row, promptRow);
        EXPECT_EQ(session.console.screen.column, 37);
        // The exception skips whatever would follow a finished reply, so the terminal is brought
        // up to date explicitly before its rows are compared.
        bringTerminalUpToDate(session.console);
        EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "abc"));
        EXPECT_EQ(session.drift(), "");
    }
}

TEST_F(LineInput, BreakEndWritesBreakAfterTheReplyAndEndsWithStatusZero) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "ab" + home + "\x03");
    // breakEnd waits for a key after its message, so one is scheduled well after the break at one
    // second.
    session.terminal.after(5s, "q");  // the key for "Hit any key to return to system"
    ItemReader files;
    // The start value differs from the expected 0, so the status check also fails if breakEnd is
    // never reached.
    int status = -1;
    try {
        ask(session);
        ADD_FAILURE() << "the break did not end the reply";
    } catch (const BreakEnd&) {
        status = breakEnd(session.console, files);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded("Enter Desired Protocol [Z,Y,P]:  ab*Break*"));
    EXPECT_EQ(session.terminal.screen.rowText(promptRow + 1), padded("Hit any key to return to system"));
}

// Ctrl+T only records the change; the next clearScreen draws or removes the line on row 25. The
// test therefore looks at the row twice, before and after the clear, and repeats the sequence to
// switch the line off.
TEST_F(LineInput, CtrlTShowsTheFunctionKeyLineAtTheNextClear) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "\x14z\r");
    EXPECT_EQ(ask(session), "z");
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(25), padded("")) << "nothing changes at once";
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    std::string line(80, ' ');
    // Each key has a field of eight columns that starts with its number: key 1 at index 0, key 2
    // at 8, key 9 at 64. Key 10 has two digits and is filled in separately at 72 and 73.
    for (int key = 1; key <= 9; ++key) line[static_cast<std::size_t>((key - 1) * 8)] = static_cast<char>('0' + key);
    line[72] = '1';
    line[73] = '0';
    EXPECT_EQ(session.terminal.screen.rowText(25), line);
    try {
        locate(session.console, 25, 1);
        ADD_FAILURE() << "locate to row 25 was accepted with the function-key line on";
    } catch (const RunTimeError& error) {
        // While the line is on, row 25 is not open to the program and locate raises error 5. Row
        // 24 up to column 80 stays usable, and row 25 is accepted again once the line has been
        // cleared away.
        EXPECT_EQ(error.number, 5);
    }
    EXPECT_NO_THROW(locate(session.console, 24, 80));

    // A second Ctrl+T, in a later reply, switches it off again.
    session.terminal.after(1s, "\x14\r");
    EXPECT_EQ(ask(session), "");
    clearScreen(session.console);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(25), padded(""));
    EXPECT_NO_THROW(locate(session.console, 25, 1));
}

struct RedirectedCase {
    const char* name;
    // A string with a zero byte needs its length given, or it would end at that byte. The Esc case
    // is split into two literals because "c" is a hex digit and would otherwise be read as part of
    // the escape.
    std::string input;
    // A reply counts only when a CR ends it: "Z" followed by the end of the input raises error 62,
    // just as no input does. Spaces around the reply are dropped from the result.
    std::optional<std::string> reply;  // nothing: error 62
    // This follows what was typed, not what is returned: "  Z  " is five characters, so the column
    // is 39 although the reply is "Z". After "ab" and Home the end of the input still leaves the
    // cursor past the reply, in column 36.
    int endColumn;                     // the console's cursor afterwards
};

// clang-format off
const RedirectedCase redirectedCases[] = {
    {"Z CR",                       "Z\r",              "Z",          35},
    {"Z and the end",              "Z",                std::nullopt, 35},
    {"nothing at all",             "",                 std::nullopt, 34},
    {"byte 0 is typed as 254",     std::string("\0\r", 2), "\xFE",   35},
    {"Backspace",                  "ab\bc\r",          "ac",         36},
    {"Esc erases",                 "ab\x1B" "c\r",     "c",          35},
    {"LF does nothing",            "a\nb\r",           "ab",         36},
    {"spaces around",              "  Z  \r",          "Z",          39},
    {"Ctrl+K is Home, then end",   "ab\x0B",           std::nullopt, 36},
    {"redo, then a reply",         "Z,Y\rX\r",         "X",          35},
    {"a reply of 20 bytes",        "abcdefghijklmnopqrst\r", "abcdefghijklmnopqrst", 54},
};
// clang-format on

TEST_F(LineInput, RedirectedInputTypesItsBytes) {
    for (const RedirectedCase& redirected : redirectedCases) {
        SCOPED_TRACE(redirected.name);
        ScriptedConsole session({.inputIsTerminal = false});
        prepare(session);
        session.terminal.type(redirected.input);
        // The end is marked even for cases with a complete reply, so taking a reply must not
        // depend on more input being possible.
        session.terminal.endInput();
        if (redirected.reply) {
            EXPECT_EQ(ask(session), *redirected.reply);
        } else {
            try {
                ask(session);
                ADD_FAILURE() << "no error at the end of the input";
            } catch (const RunTimeError& error) {
                EXPECT_EQ(error.number, 62);
            }
        }
        EXPECT_EQ(session.console.screen.column, redirected.endColumn);
        bringTerminalUpToDate(session.console);
        EXPECT_EQ(session.drift(), "");
    }
}

TEST_F(LineInput, RedirectedCtrlCIsABreak) {
    ScriptedConsole session({.inputIsTerminal = false});
    prepare(session);
    // The break byte acts in redirected input too. What follows it is not added to the reply: the
    // cursor stands in column 36, after "ab".
    session.terminal.type("ab\x03z\r");
    EXPECT_THROW(ask(session), BreakEnd);
    EXPECT_EQ(session.console.screen.column, 36);
}

TEST_F(LineInput, RedirectedInputIsEchoedOnTheScreen) {
    ScriptedConsole session({.inputIsTerminal = false});
    prepare(session);
    session.terminal.type("Z\r");
    EXPECT_EQ(ask(session), "Z");
    bringTerminalUpToDate(session.console);
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "Z"));
}

// The terminal's cursor as the test sees it, for one failure message.
std::string cursorOn(const TerminalScreen& shown) {
    // Callers compare the whole text, for example "shown at 10,34 style 4", so a change of wording
    // here has to be made in their expected strings as well.
    return std::string(shown.cursorVisible ? "shown" : "hidden") + " at " + std::to_string(shown.row) + "," +
           std::to_string(shown.column) + " style " + std::to_string(shown.cursorStyle);
}

TEST_F(LineInput, RedirectedInputShowsTheCursorWhileItWaits) {
    ScriptedConsole session({.inputIsTerminal = false});
    prepare(session);
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 1s, "\x12");  // Ctrl+R: insert mode
    session.terminal.at(begin + 2s, "z\r");
    // There is one entry per chunk, taken before it is delivered. Ctrl+R therefore shows only in
    // the second entry, as a changed style with the column still at 34, because it types nothing.
    std::vector<std::string> seen;
    session.terminal.beforeScriptedInput = [&] { seen.push_back(cursorOn(session.terminal.screen)); };
    EXPECT_EQ(ask(session), "z");
    session.terminal.beforeScriptedInput = nullptr;
    // Underline in overwrite mode, a block in insert mode, at the reply's place.
    EXPECT_EQ(seen, (std::vector<std::string>{"shown at 10,34 style 4", "shown at 10,34 style 2"}));
    bringTerminalUpToDate(session.console);
    EXPECT_FALSE(session.terminal.screen.cursorVisible);
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "z"));
}

TEST_F(LineInput, StreamOutputEchoesTheReplyOnTheInputTerminal) {
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    // What the terminal showed before; the door's clear and locate went to the model
    // alone, so the echo starts where the terminal's cursor is, after the shell's text.
    session.terminal.commandDraws("\x1B[10;1Hshell text here");
    clearScreen(session.console);
    locate(session.console, promptRow, 1);
    Clock::time_point begin = session.terminal.now();
    // The text "shell text here" is 15 characters, so the echo starts in column 16 and "ab" leaves
    // the cursor in 18. The byte 7 after it adds nothing to the reply and accounts for the one
    // bell expected below.
    session.terminal.at(begin + 1s, "ab\x07");
    session.terminal.at(begin + 2s, home + insertKey);
    session.terminal.at(begin + 3s, "\r");
    std::vector<std::string> seen;
    session.terminal.beforeScriptedInput = [&] {
        seen.push_back(session.terminal.screen.rowText(promptRow, 1, 18) + " " + cursorOn(session.terminal.screen));
    };
    EXPECT_EQ(ask(session), "ab");
    session.terminal.beforeScriptedInput = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "shell text here    shown at 10,16 style 4",
                        "shell text hereab  shown at 10,18 style 4",
                        "shell text hereab  shown at 10,16 style 2",
                    }));
    EXPECT_EQ(session.terminal.screen.bells, 1);
    // Handed back: the cursor shown in its own shape where the reply was ended, autowrap on.
    EXPECT_EQ(cursorOn(session.terminal.screen), "shown at 10,16 style 0");
    EXPECT_TRUE(session.terminal.screen.autowrap);
    EXPECT_EQ(session.terminal.screen.at(promptRow, 1).attribute, 0x07);
    // Enter was pressed with the cursor on "a". The stream gets the text from the cursor to the
    // end, "ab", and then the complete reply, "ab" again. The prompt goes to the stream and not to
    // the input terminal, whose row holds only the shell's text and the reply.
    EXPECT_EQ(session.terminal.output(), std::string(prompt) + "abab");
}

TEST_F(LineInput, StreamOutputLineEndAfterTheReplyShowsOnTheInputTerminal) {
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    // Color 14 has to reach the echo as well: the "z" on the terminal is expected with attribute
    // 0x0E, which is foreground 14 on background 0.
    setColor(session.console, 14);
    session.terminal.commandDraws("\x1B[24;1H");  // where the terminal's cursor stands
    session.terminal.after(1s, "z\r");
    EXPECT_EQ(inputLine(session.console, prompt, QuestionMark::No, LineEndAfterReply::Yes), "z");
    // The line end on row 24 scrolled the window: the reply is on row 23 now.
    EXPECT_EQ(session.terminal.screen.rowText(23), padded("z"));
    EXPECT_EQ(session.terminal.screen.rowText(24), padded(""));
    EXPECT_EQ(session.terminal.screen.at(23, 1).attribute, 0x0E);
    EXPECT_EQ(cursorOn(session.terminal.screen), "shown at 24,1 style 0");
    EXPECT_EQ(session.terminal.output(), std::string(prompt) + "z\r\n");
}

// One reply with output redirected. The table fixes the exact bytes on the stream, so it shows
// what is held back during editing as well as what is written.
struct StreamCase {
    const char* name;
    std::vector<std::string> keys;  // one chunk a second
    QuestionMark questionMark;
    LineEndAfterReply endLine;
    std::string reply;
    // At Enter the stream gets the reply from the cursor to its end, then the whole reply. After
    // "abc", Home and Right that is "bc" and "abc", so "bcabc". With the cursor at the end the
    // first part is empty and the reply appears once.
    std::string written;  // everything on the stream from start to end
};

// A std::string, since the expected texts are built with +. It must stay above the tables that use
// it: objects in one source file are initialized in the order in which they are defined.
const std::string promptText(prompt);

// clang-format off
const StreamCase streamCases[] = {
    {"z Enter", {"z\r"}, QuestionMark::No, LineEndAfterReply::No, "z", promptText + "z"},
    {"Enter inside the reply after Home: the reply from the cursor, then all of it",
        {"abc" + home + "\r"}, QuestionMark::No, LineEndAfterReply::No, "abc", promptText + "abcabc"},
    {"Enter after Home and Right",
        {"abc" + home + right + "\r"}, QuestionMark::No, LineEndAfterReply::No, "abc", promptText + "bcabc"},
    {"edited reply: only the final text goes out",
        {"abx\b", "c\r"}, QuestionMark::No, LineEndAfterReply::No, "abc", promptText + "abc"},
    {"question mark", {"z\r"}, QuestionMark::Yes, LineEndAfterReply::No, "z", promptText + "? z"},
    {"line end after the reply", {"z\r"}, QuestionMark::No, LineEndAfterReply::Yes, "z", promptText + "z\r\n"},
    {"redo from start",
        {"Z,Y\r", "z\r"}, QuestionMark::No, LineEndAfterReply::No, "z",
        promptText + "Z,Y\r\nRedo from start\r\n" + promptText + "z"},
    {"empty reply", {"\r"}, QuestionMark::No, LineEndAfterReply::No, "", promptText},
};
// clang-format on

TEST_F(LineInput, StreamOutputGetsThePromptAndTheReplyAtEnter) {
    for (const StreamCase& stream : streamCases) {
        SCOPED_TRACE(stream.name);
        ScriptedConsole session({.outputIsTerminal = false});
        prepare(session);
        for (std::size_t i = 0; i < stream.keys.size(); ++i)
            session.terminal.after(std::chrono::seconds(i + 1), stream.keys[i]);
        EXPECT_EQ(inputLine(session.console, prompt, stream.questionMark, stream.endLine), stream.reply);
        // The output is compared after closing, so anything the console writes while it closes
        // would also be caught as a difference.
        closeConsole(session.console);
        EXPECT_EQ(session.terminal.output(), stream.written);
    }
}

// With no terminal on either side the stream still gets the prompt and one copy of the reply, the
// same bytes as for a reply typed at a terminal.
TEST_F(LineInput, BothRedirectedTheStreamGetsPromptAndReply) {
    ScriptedConsole session({.inputIsTerminal = false, .outputIsTerminal = false});
    prepare(session);
    session.terminal.type("Z\r");
    session.terminal.endInput();
    EXPECT_EQ(ask(session), "Z");
    EXPECT_EQ(session.terminal.output(), promptText + "Z");
}

TEST_F(LineInput, PauseTakesTheKeyThatEndsIt) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    Clock::time_point begin = session.terminal.now();
    // The start value is no cursor style, so the check below fails if the hook never sees the
    // chunk at five seconds.
    int seenStyle = -1;
    session.terminal.at(begin + 1s, kittyPress(57362) + kittyRelease(57362));     // Pause
    session.terminal.at(begin + 2s, kittyPress(57441, 2) + kittyRelease(57441));  // Shift: still paused
    session.terminal.at(begin + 3s, insertKey);                                   // Ins: taken, no effect
    session.terminal.at(begin + 4s, kittyTyped("x"));                             // ends the pause, taken
    session.terminal.at(begin + 5s, kittyTyped("z") + kittyPress(13) + kittyRelease(13));
    session.terminal.beforeScriptedInput = [&] {
        // When the last keys come, the pause is over and the editor waits in its mode.
        if (session.terminal.now() == begin + 5s) seenStyle = session.terminal.screen.cursorStyle;
    };
    EXPECT_EQ(ask(session), "z");
    session.terminal.beforeScriptedInput = nullptr;
    EXPECT_TRUE(seenStyle == 3 || seenStyle == 4) << "Ins during the pause changed the mode: " << seenStyle;
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(promptRow), padded(std::string(prompt) + "z"));
}

// Keys that arrive during a pause, and whether they end it. The second argument of the kitty
// helpers is the protocol's modifier value, 1 plus a bit for each modifier held: 2 is Shift, 3 is
// Alt and 5 is Ctrl.
struct DuringPause {
    const char* name;
    std::string keys;  // arrive while paused
    bool endsPause;    // the keys include the one that ends the pause
};

// Press and release arrive together, so the release of the key that began the pause must not end
// it.
const std::string pauseKey = kittyPress(57362) + kittyRelease(57362);
const std::string ctrlNumLock = kittyPress(57360, 5) + kittyRelease(57360, 5);

// clang-format off
const DuringPause duringPause[] = {
    {"Shift",          kittyPress(57441, 2) + kittyRelease(57441), false},
    {"Ctrl",           kittyPress(57442, 5) + kittyRelease(57442), false},
    {"Alt",            kittyPress(57443, 3) + kittyRelease(57443), false},
    {"Ins",            insertKey,                                   false},
    {"Caps Lock",      kittyPress(57358) + kittyRelease(57358),     false},
    {"Num Lock",       kittyPress(57360) + kittyRelease(57360),     false},
    {"Scroll Lock",    kittyPress(57359) + kittyRelease(57359),     false},
    {"the break key",  kittyPress(57362, 5) + kittyRelease(57362, 5), false},
    {"a second Pause", pauseKey,                                    false},
    {"a second Ctrl+NumLock", ctrlNumLock,                          false},
    {"a second Pause, and the key that ends the pause with it", pauseKey + kittyTyped("x"), true},
    {"the key that ends the pause", kittyTyped("x"),                true},
    {"a key going up",  kittyRelease('x'),                           true},
    {"Enter going up",  kittyRelease(13),                            true},
    {"Shift going up",  kittyRelease(57441),                         false},
    {"Ctrl going up",   kittyRelease(57442),                         false},
    {"Ins going up",    kittyRelease(57425),                         false},
    {"Caps Lock going up", kittyRelease(57358),                      false},
    {"Ctrl+1, which queues nothing", kittyPress('1', 5) + kittyRelease('1', 5), true},
};
// clang-format on

TEST_F(LineInput, WhilePausedOnlyAKeyOtherThanShiftsAndLocksEndsThePause) {
    // The list holds copies of the two strings. The comparison with pauseKey below is by content,
    // so it still picks the right name for the trace.
    for (const std::string& pause : {pauseKey, ctrlNumLock}) {
        for (const DuringPause& keys : duringPause) {
            SCOPED_TRACE(std::string(pause == pauseKey ? "Pause" : "Ctrl+NumLock") + ", then " + keys.name);
            ScriptedConsole session({.emulator = Emulator::Kitty});
            prepare(session);
            Clock::time_point begin = session.terminal.now();
            session.terminal.at(begin + 1s, pause);
            session.terminal.at(begin + 2s, keys.keys);
            // Keys that leave the pause on need another one to end it, and that "x" is swallowed.
            // Both kinds of case then give "z". A pause that ended too early would let the "x"
            // through and give "xz"; one that lasted too long would swallow the "z" and give an
            // empty reply.
            if (!keys.endsPause) session.terminal.at(begin + 3s, kittyTyped("x"));
            session.terminal.at(begin + 4s, kittyTyped("z") + kittyPress(13) + kittyRelease(13));
            EXPECT_EQ(ask(session), "z");
        }
    }
}

// A key typed just before Pause, read together with it, is typed; the pause
// waits for the next key.
TEST_F(LineInput, KeyTypedBeforePauseInTheSameReadIsTyped) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 1s, kittyTyped("x") + pauseKey);
    session.terminal.at(begin + 2s, kittyTyped("y"));  // ends the pause, taken
    session.terminal.at(begin + 3s, kittyPress(13));
    // The "x" came before Pause and is kept, while "y" only ends the pause. A reply of "xy" would
    // mean that no pause began.
    EXPECT_EQ(ask(session), "x");
}

TEST_F(LineInput, PauseRequestedWhilePollingBeginsAtTheNextLineInput) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    // pollKey returns nothing for this key but the request is remembered. The following call
    // pauses, so "x" is swallowed and "z" is the reply; a lost request would give "xz".
    session.terminal.type(kittyPress(57362));  // Pause while the door polls
    Clock::time_point before = session.terminal.now();
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.now(), before) << "pollKey does not pause";
    session.terminal.after(1s, kittyTyped("x"));
    session.terminal.after(2s, kittyTyped("z") + kittyPress(13));
    EXPECT_EQ(ask(session), "z");
}

// Adds a printer that is a file in a temporary directory. Tests read the file to see exactly which
// bytes were echoed, or look for it to learn whether the printer was opened at all.
class LineInputPrinter : public LineInput {
  protected:
    TemporaryDirectory directory;
    // Built from directory, so it has to be declared after it: members are initialized in the
    // order of their declaration.
    std::string path = (directory.path() / "printer.prn").string();
    void SetUp() override {
        // The override would hide the base version, and with it the character set that these tests
        // need too.
        LineInput::SetUp();
        environment.set("QGATE_PRINTER", path);
    }
    bool printerExists() const { return std::ifstream(path).good(); }
};

const std::string ctrlPrtSc = kittyPress(57361, 5) + kittyRelease(57361, 5);

TEST_F(LineInputPrinter, CtrlPrtScEchoesTheReplyToThePrinter) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 1s, ctrlPrtSc);
    session.terminal.at(begin + 2s, kittyTyped("z"));
    session.terminal.at(begin + 3s, kittyPress(13) + kittyRelease(13));
    // Starts as true so that the test fails if the hook never runs at three seconds, just before
    // Enter is delivered.
    bool openedBeforeEnter = true;
    session.terminal.beforeScriptedInput = [&] {
        if (session.terminal.now() == begin + 3s) openedBeforeEnter = printerExists();
    };
    EXPECT_EQ(ask(session), "z");
    session.terminal.beforeScriptedInput = nullptr;
    EXPECT_FALSE(openedBeforeEnter) << "the printer opens on its first write";
    // The prompt is missing because it was printed before Ctrl+PrtSc switched the echo on. The "z"
    // is written at Enter and not when it was typed.
    EXPECT_EQ(readFile(path), "z");
    // The echo stays on: printed text follows, a line end as CR LF.
    printText(session.console, "Hi", PrintEnd::NewLine);
    EXPECT_EQ(readFile(path), "zHi\r\n");
    // In the next reply the prompt is echoed, then Ctrl+PrtSc switches the echo off.
    session.terminal.after(1s, ctrlPrtSc + kittyTyped("y") + kittyPress(13));
    EXPECT_EQ(ask(session), "y");
    printText(session.console, "not echoed", PrintEnd::NewLine);
    // Only the second prompt is new in the file. The switch came ahead of "y" in the same chunk,
    // so neither the reply nor the text printed later is echoed.
    EXPECT_EQ(readFile(path), "zHi\r\n" + promptText);
}

TEST_F(LineInputPrinter, EchoRequestedWhilePollingSwitchesAtTheNextLineInput) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    session.terminal.type(ctrlPrtSc);
    EXPECT_EQ(pollKey(session.console), "");
    printText(session.console, "polled", PrintEnd::NewLine);
    EXPECT_FALSE(printerExists()) << "not switched while polling";
    session.terminal.after(1s, kittyTyped("z") + kittyPress(13));
    EXPECT_EQ(ask(session), "z");
    EXPECT_EQ(readFile(path), "z") << "switched on at the editor's first wait, after the prompt";
}

TEST_F(LineInputPrinter, EnterInsideTheReplyEchoesLikeTheStream) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    session.terminal.after(1s, ctrlPrtSc + kittyTyped("abc") + home + right + kittyPress(13));
    EXPECT_EQ(ask(session), "abc");
    // The cursor is on "b" at Enter, so "bc" goes out before the whole "abc", as in the stream
    // table.
    EXPECT_EQ(readFile(path), "bcabc");
}

TEST_F(LineInputPrinter, EchoOfRedoFromStartAndWrappedLines) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    session.terminal.after(1s, ctrlPrtSc + kittyTyped("Z,Y") + kittyPress(13));
    session.terminal.after(2s, kittyTyped("z") + kittyPress(13));
    EXPECT_EQ(ask(session), "z");
    // The first prompt was printed before the echo was on, but the second one, after the refused
    // reply, is echoed in full together with the message.
    EXPECT_EQ(readFile(path), "Z,Y\r\nRedo from start\r\n" + promptText + "z");
    // A text that wraps at column 80 gets no line end of its own on the printer.
    printText(session.console, "", PrintEnd::NewLine);
    // At 100 characters the text fills one row of 80 and wraps once. The empty print before it
    // ends the line of the reply, which was left open after "z".
    std::string longText(100, 'w');
    printText(session.console, longText, PrintEnd::NewLine);
    EXPECT_EQ(readFile(path), "Z,Y\r\nRedo from start\r\n" + promptText + "z\r\n" + longText + "\r\n");
}

TEST_F(LineInputPrinter, StreamOutputLineEndAfterTheReplyIsPrintedOnce) {
    ScriptedConsole session({.outputIsTerminal = false, .emulator = Emulator::Kitty});
    prepare(session);
    session.terminal.after(1s, ctrlPrtSc + "z\r");
    EXPECT_EQ(inputLine(session.console, prompt, QuestionMark::No, LineEndAfterReply::Yes), "z");
    // A clear after the line end must not add anything to the printer; the file still holds a
    // single CR LF.
    clearScreen(session.console);
    EXPECT_EQ(readFile(path), "z\r\n");
}

TEST_F(LineInputPrinter, PrinterThatCannotBeOpenedRaisesDeviceIoError) {
    // Replaces the path from SetUp with one whose directory does not exist. The printer is opened
    // on its first write, so the error comes out of the reply at Enter and not when the console
    // opens.
    environment.set("QGATE_PRINTER", "/nonexistent-directory-for-qgate/printer");
    ScriptedConsole session({.emulator = Emulator::Kitty});
    prepare(session);
    session.terminal.after(1s, ctrlPrtSc + kittyTyped("z") + kittyPress(13));
    try {
        ask(session);
        ADD_FAILURE() << "the reply was taken although the printer failed";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, 57);
    }
}

TEST_F(LineInputPrinter, RedirectedInputNeverActsOnTheEchoRequest) {
    // Bytes of a file are keys, never a terminal's Ctrl+PrtSc.
    ScriptedConsole session({.inputIsTerminal = false});
    prepare(session);
    // The same bytes a kitty terminal sends for Ctrl+PrtSc. The reply they produce is not checked
    // here, only that no printer file appears.
    session.terminal.type("\x1B[57361;5u\r");
    session.terminal.endInput();
    ask(session);
    EXPECT_FALSE(printerExists());
}

TEST_F(LineInput, HangupWhileEditingEndsTheRunNormally) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "ab");
    // No Enter is ever scheduled, so only the hangup can end the call. It has to surface as
    // NormalEnd, neither as a break nor as a runtime error.
    session.terminal.hangUpAt(session.terminal.now() + 2s);
    EXPECT_THROW(ask(session), NormalEnd);
}

TEST_F(LineInput, TerminalInputEndingIsAHangupNotError62) {
    ScriptedConsole session;
    prepare(session);
    session.terminal.after(1s, "ab");
    // A terminal whose input ends is treated like a hangup. The same end on redirected input
    // raises error 62, as the redirected cases show.
    session.terminal.endInputAt(session.terminal.now() + 2s);
    EXPECT_THROW(ask(session), NormalEnd);
}

TEST_F(LineInput, PromptEndingInColumn80StartsTheReplyOnTheNextRow) {
    ScriptedConsole session;
    prepare(session);
    // 33 bytes from column 48 end exactly in column 80. The reply then needs a new row, and since
    // row 24 is the last of the window, the prompt moves up to row 23 and "z" lands in column 1 of
    // row 24.
    locate(session.console, 24, 48);
    session.terminal.after(1s, "z\r");
    EXPECT_EQ(inputLine(session.console, std::string(prompt), QuestionMark::No, LineEndAfterReply::No), "z");
    EXPECT_EQ(session.console.screen.row, 24);
    EXPECT_EQ(session.console.screen.column, 2);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.rowText(23, 48, 80), promptText) << "the window scrolled";
    EXPECT_EQ(session.terminal.screen.rowText(24, 1, 2), "z ");
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// Output redirected, keys from the terminal: a paste far past what the reply holds
// rings the bell on the echo, one a frame however many keys were refused.
TEST(LineInputStreamBells, APasteRingsOneBellAFrameOnTheEcho) {
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    // The whole paste is one chunk of 307,200 characters. Enter follows only at 60 seconds, which
    // leaves time for the paste to be dealt with first.
    session.terminal.after(1s, std::string(300 * 1024, 'q'));
    session.terminal.after(60s, "\r");
    int bells = 0;
    int echoFrames = 0;
    session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry&) {};
    inputLine(session.console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No);
    for (const auto& entry : session.terminal.log) {
        // Only writes to the input terminal carry the echo; the redirected output is logged under
        // another direction.
        if (entry.direction != ScriptedTerminal::Direction::InputTerminalOutput) continue;
        ++echoFrames;
        for (char c : entry.bytes) bells += c == '\a' ? 1 : 0;
    }
    EXPECT_GE(bells, 1);
    EXPECT_LE(bells, echoFrames);
    // The comparison with the number of frames would also hold if every refused key caused a frame
    // of its own. This fixed limit rules that out.
    EXPECT_LE(bells, 100) << "of " << echoFrames << " echo frames";
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// Output redirected: the reply's echo is paced like every frame, so keys typed fast
// do not each cost a write to the caller's terminal.
TEST(LineInputEcho, TheEchoIsPacedLikeEveryFrame) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    // The 40 keys come 2 ms apart, from 1.000 s to 1.078 s. The letters run from a to z and go on
    // with a to n.
    for (int key = 0; key < 40; ++key)
        session.terminal.after(1s + key * 2ms, std::string(1, static_cast<char>('a' + key % 26)));
    session.terminal.after(3s, "\r");
    std::string reply = inputLine(session.console, "> ", QuestionMark::No, LineEndAfterReply::No);
    EXPECT_EQ(reply.size(), 40u);
    std::vector<Clock::time_point> echoes;
    // The window begins with the first key and stops before Enter at three seconds, so what is
    // written on opening and on finishing the reply is not measured.
    for (const auto& entry : session.terminal.log)
        if (entry.direction == ScriptedTerminal::Direction::InputTerminalOutput &&
            entry.at >= session.terminal.start() + 1s && entry.at < session.terminal.start() + 3s)
            echoes.push_back(entry.at);
    // With no echo at all the loop over the gaps would check nothing and pass.
    ASSERT_FALSE(echoes.empty());
    RecordProperty("echo_writes", std::to_string(echoes.size()));
    for (std::size_t i = 1; i < echoes.size(); ++i) EXPECT_GE(echoes[i] - echoes[i - 1], framePeriod) << "echo " << i;
    // The prompt "> " went to the stream alone, so the reply begins in column 1 of the terminal's
    // first row.
    EXPECT_EQ(session.terminal.screen.rowText(1, 1, 40), reply) << "the last echo shows the whole reply";
}

// With output redirected, the echo starts where the terminal's cursor is, after what
// the shell left there, not at the top over old text.
TEST(LineInputEcho, TheEchoStartsAtTheTerminalsCursor) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.outputIsTerminal = false});
    // Drawn before the console opens, as a shell would have left it. The command line is on row 7
    // and its CR LF puts the cursor at the start of row 8, where the echo is expected.
    session.terminal.commandDraws("\x1B[1;1Hold text on the top row\x1B[7;1H$ qgate > log\r\n");
    session.open();
    clearScreen(session.console);
    printText(session.console, "Press Z for Zmodem, Y for Ymodem, or P for Puma.", PrintEnd::NewLine);
    session.terminal.after(1s, "zy\r");
    EXPECT_EQ(inputLine(session.console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No),
              "zy");
    // The clear and the printed line went to the redirected output, so the old text on the
    // terminal is untouched.
    EXPECT_EQ(session.terminal.screen.rowText(1), padded("old text on the top row"));
    EXPECT_EQ(session.terminal.screen.rowText(8), padded("zy"));
}

// Enter hides the cursor, and before "Redo from start" and the next prompt the
// terminal sees it hidden.
TEST(LineInputCursor, RedoFromStartHidesTheCursorAfterEnter) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    locate(session.console, 10, 1);
    session.terminal.after(1s, "Z,Y\r");
    session.terminal.after(2s, "z\r");
    int chunks = 0;
    // Counts chunks just before they are delivered. The value is 1 from the first reply until just
    // before the second, which is the span in which the hidden cursor has to be seen.
    session.terminal.beforeScriptedInput = [&] { ++chunks; };
    bool hiddenBetween = false;
    session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry&) {
        // Looked at after every write, because the cursor is shown again for the second reply and
        // a check at the end could not tell that it had been hidden in between.
        if (chunks == 1 && !session.terminal.screen.cursorVisible) hiddenBetween = true;
    };
    EXPECT_EQ(inputLine(session.console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No),
              "z");
    session.terminal.afterWrite = nullptr;
    EXPECT_TRUE(hiddenBetween);
    EXPECT_EQ(session.terminal.screen.rowText(11), padded("Redo from start"));
}

}  // namespace
}  // namespace qgate
