// The harness's own tests, run against the emit_bytes tool instead of the door.
#include "tests/e2e/pty_harness.h"

#include <gtest/gtest-spi.h>

#include <csignal>

namespace qgate::e2e {
namespace {

// Checks the pseudo-terminal harness by running a small program whose output, modes and exit are
// chosen on its command line, so what the harness must see is known in advance. The usual path is
// to build launch options, start a session, wait for the program to end, then compare cells,
// cursor, answers or modes with fixed values. Output is passed as hexadecimal, and what the
// program reads comes back on the screen as hexadecimal too. Tests that signal, type or hang up
// first wait for a text, so that the program is known to be up.
const std::string emitBytes = QGATE_TEST_BINARY_DIR "/emit_bytes";

// Builds a launch on top of the LaunchOptions defaults, so a test sets only what differs, such as
// a redirected stream or another terminal, on the returned object before start.
LaunchOptions emitLaunch(std::vector<std::string> arguments, Charset charset = Charset::Utf8) {
    LaunchOptions options;
    options.program = emitBytes;
    options.arguments = std::move(arguments);
    options.terminal.charset = charset;
    return options;
}

// The reply that emit_bytes reports, as the hexadecimal of the bytes it read.
std::string reportOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "input:";
    for (const char c : bytes) {
        // The cast comes before the shift because a plain char may be signed: byte E2 would be
        // negative there, and shifting it would index outside the digits. As unsigned it gives 14
        // and 2, hence "E2".
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

// One write and the look expected of the "A" at its end. For example 1B5B313B33346D41 is ESC
// [1;34m and "A": blue is index 4, which stays 4 with the bold flag in UTF-8 but becomes 4 + 8 =
// 12 in CP437, where bold counts as bright.
struct ColourCase {
    const char* name;
    Charset charset;
    const char* hex;  // what the program writes, then one "A"
    int foreground;   // terminal palette index
    int background;
    bool blink;
    // Checked apart from the foreground, because the flag stays set even where bold has already
    // raised the colour to its bright index.
    bool bold;
};

// clang-format off
const ColourCase colourCases[] = {
    {"never set: light grey on black",   Charset::Utf8,  "41",                     7,  0, false, false},
    {"SGR 94 is bright blue",            Charset::Utf8,  "1B5B39346D41",           12, 0, false, false},
    {"SGR 1;34 in UTF-8 is bold blue",   Charset::Utf8,  "1B5B313B33346D41",       4,  0, false, true},
    {"SGR 1;34 in CP437 is bright blue", Charset::Cp437, "1B5B313B33346D41",       12, 0, false, true},
    {"SGR 34;1 in CP437 is bright blue", Charset::Cp437, "1B5B33343B316D41",       12, 0, false, true},
    {"SGR 0;5;44;31: blinking red/blue", Charset::Utf8,  "1B5B303B353B34343B33316D41", 1, 4, true, false},
    {"SGR 97;40 is bright white",        Charset::Utf8,  "1B5B39373B34306D41",     15, 0, false, false},
    {"SGR 1 alone in CP437: bright white", Charset::Cp437, "1B5B316D41",           15, 0, false, true},
};
// clang-format on

TEST(PtyHarness, ColoursAsPaletteIndexes) {
    for (const ColourCase& c : colourCases) {
        SCOPED_TRACE(c.name);
        PtySession session;
        ASSERT_TRUE(session.start(emitLaunch({c.hex}, c.charset)));
        // Passes for whatever status the program ended with, since only the presence of a status
        // is tested. The wait also makes sure that the last output is on the screen before the
        // cell is read.
        ASSERT_TRUE(session.waitForExit());
        const Cell cell = session.cell(1, 1);
        EXPECT_EQ(cell.text, "A");
        EXPECT_EQ(cell.foreground, c.foreground);
        EXPECT_EQ(cell.background, c.background);
        EXPECT_EQ(cell.blink, c.blink);
        EXPECT_EQ(cell.bold, c.bold);
    }
}

TEST(PtyHarness, PcColourNumbersSwapRedAndBlue) {
    // clang-format off
  const int pairs[][2] = {{0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 1}, {5, 5}, {6, 3}, {7, 7},
                          {8, 8}, {9, 12}, {10, 10}, {11, 14}, {12, 9}, {13, 13}, {14, 11}, {15, 15}};
    // clang-format on
    for (const auto& pair : pairs) {
        // Red and blue are bits 0 and 2 of the number, and swapping them leaves green (bit 1) and
        // brightness (bit 3) alone: 3 is 011 and becomes 110, or 6, and 11 becomes 14. Checking
        // each pair in both directions shows that the mapping is its own inverse.
        EXPECT_EQ(pcColorFromAnsi(pair[0]), pair[1]) << "ANSI " << pair[0];
        EXPECT_EQ(pcColorFromAnsi(pair[1]), pair[0]) << "PC " << pair[1];
    }
    EXPECT_EQ(pcColorFromAnsi(-1), -1);
    // 16 is the first number past the palette; it gives -1 rather than wrapping round to a valid
    // colour.
    EXPECT_EQ(pcColorFromAnsi(16), -1);
}

// Raw bytes and the UTF-8 text they must show from row 1, column 1. The 9B case guards the
// conversion: as a C1 control, 9B 31 41 would be CSI 1 A, a cursor movement, and nothing would be
// drawn; as CP437 it is three characters.
struct GlyphCase {
    const char* name;
    Charset charset;
    const char* hex;
    const char* expected;
};

// clang-format off
const GlyphCase glyphCases[] = {
    {"CP437 C4 is the box rule",          Charset::Cp437, "C4",     "─"},
    {"CP437 DB is the full block",        Charset::Cp437, "DB",     "█"},
    {"CP437 9B is the cent sign, no CSI", Charset::Cp437, "9B3141", "¢1A"},
    {"CP437 DE DF DC",                    Charset::Cp437, "DEDFDC", "▐▀▄"},
    {"UTF-8 rule stays as sent",          Charset::Utf8,  "E29480", "─"},
    {"UTF-8 smiley",                      Charset::Utf8,  "E298BA", "☺"},
};
// clang-format on

TEST(PtyHarness, GlyphsInBothCharsets) {
    for (const GlyphCase& c : glyphCases) {
        SCOPED_TRACE(c.name);
        PtySession session;
        ASSERT_TRUE(session.start(emitLaunch({c.hex}, c.charset)));
        ASSERT_TRUE(session.waitForExit());
        const std::string row = session.rowText(1);
        // The length is in bytes, not cells: "─" takes three bytes and "▐▀▄" nine. Only that
        // prefix is compared, as blanks fill the rest of the row.
        EXPECT_EQ(row.substr(0, std::string(c.expected).size()), c.expected);
    }
}

TEST(PtyHarness, RowTextAndCursorAfterPositioning) {
    PtySession session;
    // CUP to row 5, column 10, "Hi", then CUP to row 7, column 3.
    ASSERT_TRUE(
        session.start(emitLaunch({"1B5B353B3130484869"
                                  "1B5B373B3348"})));
    ASSERT_TRUE(session.waitForExit());
    // Column 10 leaves nine blanks before the text, and 9 + 2 + 69 makes the full 80 cells.
    EXPECT_EQ(session.rowText(5), std::string(9, ' ') + "Hi" + std::string(69, ' '));
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(session.cursorPosition(), (Position{7, 3}));
    EXPECT_EQ(session.rawOutput(), "\x1B[5;10HHi\x1B[7;3H");
}

TEST(PtyHarness, CursorVisibilityFollowsDectcem) {
    PtySession hidden;
    ASSERT_TRUE(hidden.start(emitLaunch({"1B5B3F32356C"})));
    ASSERT_TRUE(hidden.waitForExit());
    EXPECT_FALSE(hidden.cursorVisible());

    // A second session, since the cursor is shown from the start: sending hide and then show in
    // one output proves that the later one wins.
    PtySession shownAgain;
    ASSERT_TRUE(
        shownAgain.start(emitLaunch({"1B5B3F32356C"
                                     "1B5B3F323568"})));
    ASSERT_TRUE(shownAgain.waitForExit());
    EXPECT_TRUE(shownAgain.cursorVisible());
}

struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    ExitStatus expected;
};

// A normal end gives killedBySignal false and the program's own status. The lone digit "4" is half
// a byte, which the tool must refuse with status 2.
TEST(PtyHarness, ExitStatus) {
    const ExitCase cases[] = {
        {"zero", {"41"}, ExitStatus{false, 0}},
        {"three", {"41", "--exit=3"}, ExitStatus{false, 3}},
        {"bad arguments", {"4"}, ExitStatus{false, 2}},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session;
        ASSERT_TRUE(session.start(emitLaunch(c.arguments)));
        const auto status = session.waitForExit();
        // Stops the test before the dereference below when the wait gave no status.
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.expected);
    }
}

TEST(PtyHarness, KilledBySignal) {
    PtySession session;
    // With --wait the program stays alive after writing "A", so the running check and the signal
    // meet a live process instead of racing its exit.
    ASSERT_TRUE(session.start(emitLaunch({"41", "--raw", "--wait"})));
    ASSERT_TRUE(session.waitForText(1, 1, "A"));
    EXPECT_TRUE(session.running());
    session.sendSignal(SIGKILL);
    const auto status = session.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, SIGKILL}));
}

TEST(PtyHarness, HangUpSendsSighup) {
    PtySession session;
    ASSERT_TRUE(session.start(emitLaunch({"41", "--wait"})));
    ASSERT_TRUE(session.waitForText(1, 1, "A"));
    // Closing the master makes the kernel send SIGHUP to the session's leader, which is the
    // program itself. It does not handle the signal, so the default action ends it and the status
    // names the signal, not an exit code.
    session.hangUp();
    const auto status = session.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, SIGHUP}));
}

TEST(PtyHarness, KeysReachTheProgram) {
    PtySession session;
    // Read until "z"; the keys arrive on the terminal in raw mode, unechoed.
    ASSERT_TRUE(session.start(emitLaunch({"3E", "--raw", "--read-until=7A"})));
    // Keys are held back until the prompt shows. Typed too early, they could meet the terminal in
    // its cooked mode, where CR becomes LF and the echo lands on the row compared below.
    ASSERT_TRUE(session.waitForText(1, 1, ">"));
    // The escape \x1B ends at "z" because that is no hexadecimal digit; a letter from a to f in
    // its place would be taken into the escape.
    session.sendKeys("x\ry\x1Bz");
    ASSERT_TRUE(session.waitForExit());
    // One cell for ">", six for "input:" and two for each of the five bytes make 17:
    // ">input:780D791B7A".
    EXPECT_EQ(session.rowText(1).substr(0, 17), ">" + reportOf("x\ry\x1Bz"));
}

// A query, the terminal it is put to and the exact bytes that must come back. Reading stops at
// untilHex, so it has to be the final byte of the whole reply: the kitty cases send DA last and
// read up to its "c", which collects both answers or shows that the first is absent.
struct QueryCase {
    const char* name;
    TerminalOptions terminal;
    const char* queryHex;
    const char* untilHex;  // the reply's last byte
    std::string reply;     // empty: no reply, the read times out
};

TEST(PtyHarness, AnswersQueriesAsTheChosenTerminal) {
    const TerminalOptions plain{};
    TerminalOptions syncterm{};
    syncterm.charset = Charset::Cp437;
    syncterm.deviceAttributes = DeviceAttributesReply::SyncTerm;
    TerminalOptions kitty{};
    kitty.kittyKeyboard = KittyKeyboard::Supported;
    TerminalOptions silent{};
    // Never outranks the kitty support set beside it: neither the kitty query nor the CPR after it
    // gets a reply.
    silent.answers = QueryAnswers::Never;
    silent.kittyKeyboard = KittyKeyboard::Supported;

    // clang-format off
  const QueryCase cases[] = {
      {"CPR at home",              plain,    "1B5B366E",               "52", "\x1B[1;1R"},
      {"CPR after CUP 12;30",      plain,    "1B5B31323B333048" "1B5B366E", "52", "\x1B[12;30R"},
      {"DSR status",               plain,    "1B5B356E",               "6E", "\x1B[0n"},
      {"DA as a VT100",            plain,    "1B5B63",                 "63", "\x1B[?1;2c"},
      {"DA as SyncTERM",           syncterm, "1B5B63",                 "63", "\x1B[=67;84;101;114;109;1;332c"},
      {"kitty query unanswered",   plain,    "1B5B3F75" "1B5B63",      "63", "\x1B[?1;2c"},
      {"kitty query, then DA",     kitty,    "1B5B3F75" "1B5B63",      "63", "\x1B[?0u\x1B[?1;2c"},
      {"kitty flags after a push", kitty,    "1B5B3E3175" "1B5B3F75" "1B5B63", "63", "\x1B[?1u\x1B[?1;2c"},
      {"a terminal that never answers", silent, "1B5B3F75" "1B5B366E", "52", ""},
  };
    // clang-format on
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session;
        LaunchOptions options =
            emitLaunch({c.queryHex, "--raw", std::string("--read-until=") + c.untilHex, "--read-timeout=1500"});
        // Replaces the whole terminal, including the charset emitLaunch has set, so it must come
        // after that call.
        options.terminal = c.terminal;
        ASSERT_TRUE(session.start(options));
        ASSERT_TRUE(session.waitForExit());
        // The read timeout of 1500 ms ends the silent case well inside the session's own 10
        // seconds. Its report is then "input: timeout", the suffix telling it from a report that
        // has bytes.
        const std::string expected = c.reply.empty() ? reportOf("") + " timeout" : reportOf(c.reply);
        // Searched for on the whole screen because the CUP case leaves the cursor at row 12,
        // column 30, so the report does not start at one fixed place.
        EXPECT_TRUE(session.screenContains(expected)) << "expected " << expected << "\n" << session.screenDump();
    }
}

struct ModesCase {
    const char* name;
    std::vector<std::string> arguments;
    bool restored;
    const char* problem;  // a phrase of the failure message
};

TEST(PtyHarness, ModesRestoredCheck) {
    // The cases include sequences a simple scanner would miss. ESC [?25;7l carries two modes, and
    // the cursor is shown again so that only autowrap remains. ESC [<2u pops two kitty entries,
    // while ESC [<u pops one and leaves "1 kitty". The last case puts a title string, ended by ESC
    // \, ahead of the DoorWay sequence, which is seen only if scanning leaves the string properly.
    const ModesCase cases[] = {
        {"nothing changed", {"41"}, true, ""},
        {"raw mode undone", {"41", "--raw"}, true, ""},
        {"raw mode left", {"41", "--leave-raw"}, false, "c_lflag"},
        {"cursor hidden", {"1B5B3F32356C"}, false, "cursor is hidden"},
        {"autowrap off", {"1B5B3F376C"}, false, "autowrap is off"},
        {"autowrap off in a list",
         {"1B5B3F32353B376C"
          "1B5B3F323568"},
         false,
         "autowrap is off"},
        {"autowrap off and on",
         {"1B5B3F376C"
          "1B5B3F3768"},
         true,
         ""},
        {"kitty flags pushed", {"1B5B3E3175"}, false, "kitty"},
        {"kitty pushed twice, popped twice",
         {"1B5B3E3175"
          "1B5B3E3375"
          "1B5B3C3275"},
         true,
         ""},
        {"kitty pushed twice, popped once",
         {"1B5B3E3175"
          "1B5B3E3375"
          "1B5B3C75"},
         false,
         "1 kitty"},
        {"DoorWay on", {"1B5B3D32353568"}, false, "DoorWay"},
        {"DoorWay on and off",
         {"1B5B3D32353568"
          "1B5B3D3235356C"},
         true,
         ""},
        {"DoorWay split over an OSC",
         {"1B5D303B741B5C"
          "1B5B3D32353568"},
         false,
         "DoorWay"},
    };
    for (const ModesCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session;
        ASSERT_TRUE(session.start(emitLaunch(c.arguments)));
        ASSERT_TRUE(session.waitForExit());
        // Works after the program has ended because the harness keeps the slave open, so its
        // termios can still be read.
        const testing::AssertionResult result = session.modesRestored();
        EXPECT_EQ(static_cast<bool>(result), c.restored) << result.message();
        // An empty phrase is found at position 0 in whatever message there is, so cases that
        // expect success pass here without a special branch.
        EXPECT_NE(std::string(result.message()).find(c.problem), std::string::npos) << result.message();
    }
}

TEST(PtyHarness, WaitsFailWithTheScreenOnTimeOut) {
    PtySession session;
    ASSERT_TRUE(session.start(emitLaunch({"41", "--raw", "--wait"})));
    ASSERT_TRUE(session.waitForText(1, 1, "A"));
    // Starts as true so that the false below can come only from the wait; the status further down
    // is filled beforehand for the same reason.
    bool found = true;
    // Catches the failure the wait reports, so this test does not fail by it, and requires the
    // given phrase in its message. The 200 ms keep the test short, as the text never appears.
    EXPECT_NONFATAL_FAILURE(found = session.waitForText(1, 1, "B", std::chrono::milliseconds(200)),
                            "waiting for \"B\" at row 1, column 1");
    EXPECT_FALSE(found);
    std::optional<ExitStatus> status{ExitStatus{}};
    EXPECT_NONFATAL_FAILURE(status = session.waitForExit(std::chrono::milliseconds(200)), " 1 |A ");
    EXPECT_FALSE(status);
    // Raw mode delivers a single key without Enter, and that key ends the program. It also shows
    // that a session is still usable after waits that timed out.
    session.sendKeys("q");
    EXPECT_TRUE(session.waitForExit());
}

TEST(PtyHarness, ScreenComparisonNamesEveryDifferingCell) {
    PtySession session;
    // "AB" in SGR 94 (door colour 9) on row 1.
    ASSERT_TRUE(session.start(emitLaunch({"1B5B39346D4142"})));
    ASSERT_TRUE(session.waitForExit());

    // SGR 94 is palette index 12, which is 9 as a PC colour number. Expected screens use PC
    // numbers, cells hold palette indexes.
    ExpectedScreen expected = blankScreen(7, 0);
    putText(expected, 1, 1, "AB", 9, 0);
    EXPECT_TRUE(matchesScreen(session, expected));

    // Two deliberate mismatches: another letter in the same colours, and a character where the
    // screen is blank. The match above shows that nothing else differs, so the count must be 2.
    putText(expected, 1, 2, "C", 9, 0);
    putText(expected, 2, 1, "─", 12, 0);
    const testing::AssertionResult result = matchesScreen(session, expected);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("2 cell(s) differ"), std::string::npos) << message;
    EXPECT_NE(message.find("row 1, column 2: expected 'C' fg 9 bg 0, got 'B' fg 9 bg 0"), std::string::npos) << message;
    EXPECT_NE(message.find("row 2, column 1: expected '─' fg 12 bg 0, got ' ' fg 7 bg 0"), std::string::npos)
        << message;

    // Each difference is on a row of its own, so leaving out both rows must bring the match back
    // while the other 23 are still compared.
    ignoreRow(expected, 1);
    ignoreRow(expected, 2);
    EXPECT_TRUE(matchesScreen(session, expected));
}

TEST(PtyHarness, ClearedCellsTakeTheColoursOfTheClear) {
    PtySession session;
    // SGR 0;94;44, then ED 2: every cell blank in bright blue on blue.
    ASSERT_TRUE(
        session.start(emitLaunch({"1B5B303B39343B34346D"
                                  "1B5B324A"})));
    ASSERT_TRUE(session.waitForExit());
    // The clear fills cells with the colours in force: 94 is index 12, or PC colour 9, and 44 is
    // index 4, or PC colour 1. The next two comparisons change one thing each, the background and
    // then blink, 25 being 9 + 16.
    EXPECT_TRUE(matchesScreen(session, blankScreen(9, 1)));
    EXPECT_FALSE(matchesScreen(session, blankScreen(9, 0)));
    EXPECT_FALSE(matchesScreen(session, blankScreen(25, 1))) << "blink shows on a blank";
    // A blank shows no foreground.
    EXPECT_TRUE(matchesScreen(session, blankScreen(7, 1)));
}

TEST(PtyHarness, StandardOutputToAPipe) {
    PtySession session;
    LaunchOptions options = emitLaunch({"414243", "--describe-streams"});
    options.output = StreamTarget::Pipe;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.waitForExit());
    // The stream description is not in here: it goes to the terminal even when standard output is
    // redirected, which keeps the piped bytes exact.
    EXPECT_EQ(session.streamOutput(), "ABC");
    EXPECT_EQ(session.rowText(1).substr(0, 21), "stdin=tty stdout=pipe");
}

TEST(PtyHarness, StandardOutputToAFile) {
    PtySession session;
    LaunchOptions options = emitLaunch({"410D0A42", "--describe-streams"});
    options.output = StreamTarget::File;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.waitForExit());
    // CR LF arrives unchanged since no terminal handles a file's bytes; a pty's usual output
    // processing would put another CR before the LF.
    EXPECT_EQ(session.streamOutput(), "A\r\nB");
    EXPECT_EQ(session.rowText(1).substr(0, 21), "stdin=tty stdout=file");
}

TEST(PtyHarness, StandardInputFromAFile) {
    PtySession session;
    // No bytes to write are given, so the description is on row 1 and the report on row 2. Reading
    // stops at 6F, the "o" that ends "hello".
    LaunchOptions options = emitLaunch({"--describe-streams", "--read-until=6F"});
    options.input = StreamTarget::File;
    options.inputFileContent = "hello";
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.waitForExit());
    // Cut at 20 characters, one short of the full "stdout=tty".
    EXPECT_EQ(session.rowText(1).substr(0, 20), "stdin=file stdout=tt");
    EXPECT_EQ(session.rowText(2).substr(0, 16), reportOf("hello"));
}

TEST(PtyHarness, StandardInputFromAPipe) {
    PtySession session;
    LaunchOptions options = emitLaunch({"--describe-streams", "--read-until=21"});
    options.input = StreamTarget::Pipe;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.waitForText(1, 1, "stdin=pipe stdout=tty"));
    session.writeStandardInput("ab");
    // The close is what ends the read, since the "!" (21) is never sent.
    session.closeStandardInput();
    ASSERT_TRUE(session.waitForExit());
    // The end of input ends the read before the "!" it waits for.
    EXPECT_EQ(session.rowText(2).substr(0, 10), reportOf("ab"));
}

TEST(PtyHarness, EnvironmentAndWorkingDirectory) {
    // Declared before the session, so it is destroyed after it: the directory outlives the program
    // that works in it.
    TempDirectory directory(FileSet{{"QGATE.CFG", "one\r\n"}});
    EXPECT_EQ(directory.readFile("QGATE.CFG"), "one\r\n");
    EXPECT_FALSE(directory.readFile("DOOR.SYS"));

    PtySession session;
    LaunchOptions options;
    options.program = "/bin/sh";
    // ${HOME-unset} gives its fallback only when the variable does not exist, not when it is
    // empty, so it proves the removal. The relative file name is found only if the working
    // directory was set.
    options.arguments = {"-c", "printf '%s|%s|%s' \"$QGATE_CHARSET\" \"${HOME-unset}\" \"$(cat QGATE.CFG)\""};
    options.workingDirectory = directory.path();
    options.environmentAdditions["QGATE_CHARSET"] = "cp437";
    options.environmentRemovals = {"HOME"};
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.waitForExit());
    // The file's CR is left by the shell and returns the cursor; nothing follows it.
    EXPECT_EQ(session.rowText(1).substr(0, 16), "cp437|unset|one ");
}

TEST(PtyHarness, TempDirectoryIsRemoved) {
    std::filesystem::path path;
    {
        TempDirectory directory(FileSet{{"DOOR.SYS", "COM1:\r\n"}});
        // Copied, because path() returns a reference into the object that is about to go.
        path = directory.path();
        // Without this check the last one would also pass if the directory had never been made.
        EXPECT_TRUE(std::filesystem::exists(path / "DOOR.SYS"));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qgate::e2e
