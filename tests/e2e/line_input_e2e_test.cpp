// The protocol menu's reply line on a real pty: typing and erasing, "Redo from start",
// the break end, the function-key line; and the same prompt with standard input and
// output redirected, where the exact bytes of the stream are fixed.
#include <ctime>
#include <ostream>
#include <regex>
#include <set>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

using SystemClock = std::chrono::system_clock;

// A 21-line drop file: line 2 speed 9600, line 4 node 1, line 10 John Doe, lines 12
// and 13 the phones.
const std::string dropFile = dropFileLines(21);

constexpr int promptRow = 18;
constexpr int replyColumn = 34;

class LineInputE2eTest : public ::testing::Test {
  protected:
    void startDoor(const TerminalOptions& terminal = {}) {
        ASSERT_TRUE(
            startDoorIn(session_, directory_, FileSet{{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile}}, terminal));
    }

    // At the protocol prompt with the cursor shown at the reply; the caller screen above it noted.
    void goToMenuPrompt(const TerminalOptions& terminal = {}) {
        startDoor(terminal);
        ASSERT_TRUE(goToProtocolPrompt(session_, promptRow));
        ASSERT_TRUE(session_.waitUntil([this] { return session_.cursorVisible(); }, "the cursor shown at the reply"));
        callerScreenRows_.clear();
        for (int row = 1; row < promptRow; ++row) callerScreenRows_.push_back(session_.rowText(row));
    }

    bool waitForRow(int row, const std::string& text) {
        return session_.waitUntil([&] { return session_.rowText(row) == padded(text); },
                                  "row " + std::to_string(row) + ": " + text);
    }

    // The caller screen above the prompt stays as it was drawn.
    void expectCallerScreenKept() {
        for (int row = 1; row < promptRow; ++row)
            EXPECT_EQ(session_.rowText(row), callerScreenRows_[row - 1]) << "row " << row;
    }

    std::optional<TempDirectory> directory_;
    PtySession session_;
    std::vector<std::string> callerScreenRows_;
};

struct TypingCase {
    const char* name;
    const char* keys;
    const char* reply;  // what the row shows after the prompt, as UTF-8
    int cursorColumn;
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const TypingCase typingCases[] = {
    {"utf8_letter_as_its_cp437_glyph", "\xC3\xA9",            "é",       35},
    {"ctrl_a_typed_as_a_glyph",        "\x01",                "☺",       35},
    {"ctrl_p_typed_as_a_glyph",        "\x10",                "►",       35},
    {"tab_to_the_next_eighth_place",   "ab\t",                "ab",      42},
    {"home_then_overwrite",            "abc\x1B[Hx",          "xbc",     35},
    {"home_ins_then_insert",           "abc\x1B[H\x1B[2~x",   "xabc",    35},
    {"right_at_the_end_types_a_space", "ab\x1B[C",            "ab",      37},
    {"ctrl_left_to_the_word_start",    "one two\x1B[1;5D",    "one two", 38},
    {"ctrl_left_twice",                "one two\x1B[1;5D\x1B[1;5D", "one two", 34},
};
// clang-format on

class LineInputTypingE2eTest : public LineInputE2eTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(LineInputTypingE2eTest, TypedKeysShowInTheReply) {
    const TypingCase& c = GetParam();
    goToMenuPrompt();
    session_.sendKeys(c.keys);
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + c.reply));
    ASSERT_TRUE(session_.waitUntil(
        [&] {
            return session_.cursorPosition() == Position{promptRow, c.cursorColumn};
        },
        "the cursor at column " + std::to_string(c.cursorColumn)));
    for (int column = replyColumn; column < c.cursorColumn; ++column) {
        // A blank shows no foreground: the renderer need not draw it again in the reply's colour.
        if (session_.cell(promptRow, column).text == " ") continue;
        EXPECT_EQ(session_.cell(promptRow, column).pcForeground(), 11) << "column " << column;
    }
    expectCallerScreenKept();
    session_.sendKeys(
        "\x15"
        "n\r");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(LineInputTypedKeys, LineInputTypingE2eTest, ::testing::ValuesIn(typingCases),
                         [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(LineInputE2eTest, TypedReplyShowsRightAfterThePrompt) {
    goToMenuPrompt();
    ASSERT_TRUE(session_.waitUntil(
        [this] {
            return session_.cursorPosition() == Position{promptRow, replyColumn};
        },
        "the cursor at the reply"));
    session_.sendKeys("z");
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + "z"));
    const Cell typed = session_.cell(promptRow, replyColumn);
    EXPECT_EQ(typed.pcForeground(), 11);
    EXPECT_EQ(typed.pcBackground(), 0);
    ASSERT_TRUE(session_.waitUntil(
        [this] {
            return session_.cursorPosition() == Position{promptRow, replyColumn + 1};
        },
        "the cursor after the z"));
    EXPECT_TRUE(session_.cursorVisible());
    EXPECT_EQ(session_.rowText(promptRow + 1), std::string(80, ' '));
    expectCallerScreenKept();
    session_.sendKeys(
        "\x15"
        "n\r");
    expectCleanExit(session_);
}

struct EditCase {
    const char* name;
    const char* keys;   // typed after "zq"
    const char* reply;  // what the row shows after the prompt
    int cursorColumn;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const EditCase editCases[] = {
    {"esc_erases_the_reply",          "\x1B",        "",   34},
    {"ctrl_u_erases_the_reply",       "\x15",        "",   34},
    {"backspace_deletes_before",      "\x7F",        "z",  35},
    {"ctrl_h_deletes_before",         "\x08",        "z",  35},
    {"left_then_backspace",           "\x1B[D\x08",  "q",  34},
    {"home_then_backspace_at_start",  "\x1B[H\x08",  "q",  34},
    {"left_then_ctrl_e",              "\x1B[D\x05",  "z",  35},
    {"home_then_del",                 "\x1B[H\x1B[3~", "q", 34},
};
// clang-format on

class LineInputEditE2eTest : public LineInputE2eTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineInputEditE2eTest, EditingKeysChangeTheShownReply) {
    const EditCase& c = GetParam();
    goToMenuPrompt();
    session_.sendKeys("zq");
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + "zq"));
    session_.sendKeys(c.keys);
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + c.reply));
    ASSERT_TRUE(session_.waitUntil(
        [&] {
            return session_.cursorPosition() == Position{promptRow, c.cursorColumn};
        },
        "the cursor at column " + std::to_string(c.cursorColumn)));
    EXPECT_TRUE(session_.cursorVisible());
    expectCallerScreenKept();
    session_.sendKeys(
        "\x15"
        "n\r");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(LineInputEditKeys, LineInputEditE2eTest, ::testing::ValuesIn(editCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

struct SingleShiftTCase {
    const char* name;
    TerminalOptions terminal;
    const char* reply;  // after SS3 t and x
};

void PrintTo(const SingleShiftTCase& c, std::ostream* out) { *out << c.name; }

// SS3 t is F5 on SyncTERM, known by its answer to DA1, and F5 does nothing in the
// reply; on another terminal it is keypad 4 in application mode, which types 4.
// clang-format off
const SingleShiftTCase singleShiftTCases[] = {
    {"syncterm_f5_does_nothing",
     {Charset::Cp437, QueryAnswers::Answer, DeviceAttributesReply::SyncTerm, KittyKeyboard::Unsupported}, "x"},
    {"vt100_keypad_4_types_4",
     {Charset::Cp437, QueryAnswers::Answer, DeviceAttributesReply::Vt100, KittyKeyboard::Unsupported}, "4x"},
};
// clang-format on

class LineInputSingleShiftTE2eTest : public LineInputE2eTest, public ::testing::WithParamInterface<SingleShiftTCase> {};

TEST_P(LineInputSingleShiftTE2eTest, SingleShiftTIsTheKeyOfTheTerminalThatSendsIt) {
    const SingleShiftTCase& c = GetParam();
    goToMenuPrompt(c.terminal);
    session_.sendKeys(
        "\x1BOt"
        "x");
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + c.reply));
    session_.sendKeys(
        "\x15"
        "n\r");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(LineInputSingleShiftT, LineInputSingleShiftTE2eTest, ::testing::ValuesIn(singleShiftTCases),
                         [](const ::testing::TestParamInfo<SingleShiftTCase>& info) {
                             return std::string(info.param.name);
                         });

// Replies that are not one item: a line end, "Redo from start", a line end and the
// prompt again with an empty reply.
class LineInputRedoE2eTest : public LineInputE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LineInputRedoE2eTest, ReplyOfMoreThanOneItemIsAskedAgain) {
    const std::string reply = GetParam();
    goToMenuPrompt();
    session_.sendKeys(reply + "\r");
    ASSERT_TRUE(waitForRow(promptRow + 2, menuPrompt));
    EXPECT_EQ(session_.rowText(promptRow), padded(menuPrompt + reply));
    EXPECT_EQ(session_.rowText(promptRow + 1), padded("Redo from start"));
    for (int column = 1; column <= 15; ++column) EXPECT_EQ(session_.cell(promptRow + 1, column).pcForeground(), 11);
    EXPECT_TRUE(session_.waitUntil(
        [this] {
            return session_.cursorPosition() == Position{promptRow + 2, replyColumn};
        },
        "the cursor at the new reply"));
    expectCallerScreenKept();
    session_.sendKeys("n\r");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(LineInputNotOneItem, LineInputRedoE2eTest, ::testing::Values("Z,Y", ",", "Z,", "\"Z\" X"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST_F(LineInputE2eTest, QuotedCommaIsOneItem) {
    goToMenuPrompt();
    // The item Z,Y is no protocol and not in the re-prompt list: the door ends.
    session_.sendKeys("\"Z,Y\"\r");
    expectCleanExit(session_);
    EXPECT_FALSE(session_.screenContains("Redo from start"));
    for (int row = 1; row <= screenRows; ++row) EXPECT_EQ(session_.rowText(row), std::string(80, ' ')) << "row " << row;
}

struct BreakCase {
    const char* name;
    const char* keys;
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const BreakCase breakCases[] = {
    {"at_the_end_of_the_reply",   "zy\x03"},
    {"inside_the_reply",          "zy\x1B[D\x03"},
};
// clang-format on

class LineInputBreakE2eTest : public LineInputE2eTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(LineInputBreakE2eTest, CtrlCEndsWithBreakAndTheKeyWait) {
    goToMenuPrompt();
    session_.sendKeys(GetParam().keys);
    ASSERT_TRUE(session_.waitUntil([this] { return session_.screenContains("Hit any key to return to system"); },
                                   "the key prompt after the break"));
    EXPECT_EQ(session_.rowText(promptRow), padded(menuPrompt + "zy*Break*"));
    EXPECT_EQ(session_.rowText(promptRow + 1), padded("Hit any key to return to system"));
    expectCallerScreenKept();

    // It waits for the key.
    session_.pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(session_.running());
    typeUntilTheDoorEnds(session_);
    expectCleanExit(session_);
    EXPECT_EQ(session_.rowText(promptRow), padded(menuPrompt + "zy*Break*"));
    EXPECT_EQ(session_.rowText(promptRow + 1), padded("Hit any key to return to system"));
    EXPECT_EQ(session_.rowText(promptRow + 2), std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(LineInputBreak, LineInputBreakE2eTest, ::testing::ValuesIn(breakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// The function-key line: the numbers 1 to 9 eight columns apart from column 1, and 10
// in columns 73 and 74.
const std::string functionKeyLine = [] {
    std::string line(80, ' ');
    for (int key = 1; key <= 9; ++key) line[(key - 1) * 8] = static_cast<char>('0' + key);
    line.replace(72, 2, "10");
    return line;
}();

TEST_F(LineInputE2eTest, CtrlTShowsTheFunctionKeyLineAtTheNextClear) {
    goToMenuPrompt();
    // Nothing changes on the screen at once.
    session_.sendKeys(
        "\x14"
        "a");
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + "a"));
    EXPECT_EQ(session_.rowText(25), std::string(80, ' '));

    // "a" brings the menu back on a cleared screen, with the line on row 25 in the
    // colour of the clear.
    session_.sendKeys("\r");
    ASSERT_TRUE(waitForRow(4, menuPrompt));
    for (const int row : {1, 2}) EXPECT_EQ(session_.rowText(row), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(session_.rowText(3), padded(menuLine));
    for (int row = 5; row < 25; ++row) EXPECT_EQ(session_.rowText(row), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(session_.rowText(25), functionKeyLine);
    for (const int column : {1, 9, 17, 25, 33, 41, 49, 57, 65, 73, 74}) {
        EXPECT_EQ(session_.cell(25, column).pcForeground(), 11) << "column " << column;
        EXPECT_EQ(session_.cell(25, column).pcBackground(), 0) << "column " << column;
    }
    ASSERT_TRUE(session_.waitUntil(
        [this] {
            return session_.cursorPosition() == Position{4, replyColumn};
        },
        "the cursor at the reply on row 4"));

    // Still on at the next clear; a second Ctrl+T switches it off for the clear after.
    session_.sendKeys("a");
    ASSERT_TRUE(waitForRow(4, menuPrompt + "a"));
    session_.sendKeys("\r");
    ASSERT_TRUE(waitForRow(4, menuPrompt));
    EXPECT_EQ(session_.rowText(25), functionKeyLine);
    session_.sendKeys(
        "\x14"
        "a");
    ASSERT_TRUE(waitForRow(4, menuPrompt + "a"));
    session_.sendKeys("\r");
    ASSERT_TRUE(waitForRow(4, menuPrompt));
    EXPECT_EQ(session_.rowText(25), std::string(80, ' '));

    session_.sendKeys("n\r");
    expectCleanExit(session_);
}

TEST_F(LineInputE2eTest, RedoFromStartScrollsRowsOneTo24Only) {
    goToMenuPrompt();
    session_.sendKeys(
        "\x14"
        "a");
    ASSERT_TRUE(waitForRow(promptRow, menuPrompt + "a"));
    session_.sendKeys("\r");
    ASSERT_TRUE(waitForRow(4, menuPrompt));
    ASSERT_EQ(session_.rowText(25), functionKeyLine);

    // Each rejected reply takes two rows: ten bring the prompt to row 24, the eleventh
    // scrolls the window twice. Row 25 keeps the function-key line.
    std::string keys;
    for (int reply = 0; reply < 11; ++reply) keys += ",\r";
    session_.sendKeys(keys);
    ASSERT_TRUE(session_.waitUntil(
        [this] {
            return session_.rowText(1) == padded(menuLine) && session_.rowText(23) == padded("Redo from start") &&
                   session_.rowText(24) == padded(menuPrompt);
        },
        "the window scrolled by two rows and the twelfth prompt on row 24"));
    for (int row = 2; row <= 22; row += 2) EXPECT_EQ(session_.rowText(row), padded(menuPrompt + ",")) << "row " << row;
    for (int row = 3; row <= 23; row += 2) EXPECT_EQ(session_.rowText(row), padded("Redo from start")) << "row " << row;
    EXPECT_EQ(session_.rowText(25), functionKeyLine);
    ASSERT_TRUE(session_.waitUntil(
        [this] {
            return session_.cursorPosition() == Position{24, replyColumn};
        },
        "the cursor at the reply on row 24"));

    session_.sendKeys("n\r");
    expectCleanExit(session_);
}

// What the stream shows of each screen: printed texts as lines of plain bytes, in
// code page 437, CR LF after each; setColor, locate and clearScreen add nothing.
std::string crlf(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\r\n";
    return out;
}

// clang-format off
const char* const welcomeBody[] = {
    "              Welcome to Quillgate! v5.50 Public Release             ",
    "                           Released on 09/07/1991",
    " This door is just a helpful program for you new users to download any SysOp ",
    "  defined questionnaire, rules sheet, or anything that he wishes you to d/l ",
    "    with this door from his system to yours, and for you to take a look at.  ",
    " With this door, you will also download the newest set of information that the",
    " SysOp has set up and online via a Protocol.  Please have a protocol ready to ",
    "    download the files.  Thank you for your help, please proceed on now.",
    " This door supports the Zmodem, Ymodem, and Puma Protocols as they are the",
    "                            most widely used throughout.",
};
// clang-format on

std::string welcomeStream() {
    const std::string rule(78, '\xC4');
    std::string out = crlf(2) + rule + crlf(1);
    for (const char* line : welcomeBody) out += std::string(line) + crlf(1);
    out += rule + crlf(1);
    out += "     NOTE: After you have been validated, you won't see this anymore!" + crlf(1);
    return out + crlf(5);
}

const std::string streamBanner = "       Quillgate! \xDE\xDF\xDC";

// The clock screen up to its date, and from the date to its time.
std::string clockStreamBeforeDate() {
    return streamBanner + crlf(8) + "            \xD6" + std::string(33, '\xC4') + "\xB7" + crlf(1) +
           "             Today is: " + crlf(1);
}
std::string clockStreamBeforeTime() { return crlf(1) + "             The Time is: " + crlf(1); }
std::string clockStreamAfterTime() { return crlf(1) + "            \xD3" + std::string(33, '\xC4') + "\xBD" + crlf(1); }

std::string callerStream() {
    const std::string edge(76, '\xC4');
    std::string out = streamBanner + crlf(1) + " \xDA" + edge + "\xBF" + crlf(1);
    out += "  Username        - John Doe" + crlf(1);
    out += "  BBS Name        - The Test Board" + crlf(1);
    out += "  Baud Rate       - 9600" + crlf(1);
    out += "  Node Number     \xC4 1" + crlf(1);
    out += "  Home Phone      \xC4 555-123-4567" + crlf(1);
    out += "  Work/Data Phone \xC4 555-765-4321" + crlf(1);
    out += " \xC0" + edge + "\xD9" + crlf(1);
    return out + crlf(5);
}

std::string menuStream() { return crlf(2) + menuLine + crlf(1) + menuPrompt; }

// The date and time texts that the clock may have given between two moments.
bool plausibleClock(const std::string& date, const std::string& time, SystemClock::time_point from,
                    SystemClock::time_point to) {
    for (const ClockReading& reading : clockReadingsBetween(from, to))
        if (reading.date == date && reading.time == time) return true;
    return false;
}

struct StreamRun {
    ExitStatus status;
    std::string stream;
};

// With standard input a file or a pipe and standard output a pipe: each prompt takes
// one byte of the input, and the clock screen's wait lasts its five seconds.
class LineInputStreamE2eTest : public ::testing::Test {
  protected:
    std::optional<StreamRun> run(const std::string& input, StreamTarget inputTarget = StreamTarget::File) {
        directory_.emplace(FileSet{{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile}});
        LaunchOptions options = doorLaunch(directory_->path(), Charset::Utf8);
        options.input = inputTarget;
        options.inputFileContent = input;
        options.output = StreamTarget::Pipe;
        started_ = SystemClock::now();
        if (!session_.start(options)) return std::nullopt;
        if (inputTarget == StreamTarget::Pipe) {
            session_.writeStandardInput(input);
            session_.closeStandardInput();
        }
        const auto status = session_.waitForExit(std::chrono::seconds(20));
        if (!status) return std::nullopt;
        EXPECT_TRUE(session_.modesRestored());
        return StreamRun{*status, session_.streamOutput()};
    }

    // The whole stream of a run that got past the clock screen: the fixed texts exactly,
    // the date and time as the clock gave them; what follows the caller screen's
    // protocol prompt is returned for the test to compare.
    std::optional<std::string> afterMenuPrompt(const std::string& stream) {
        const std::string head = welcomeStream() + clockStreamBeforeDate();
        EXPECT_EQ(stream.substr(0, head.size()), head);
        std::size_t at = head.size();
        const std::string date = stream.substr(at, 10);
        at += 10;
        EXPECT_EQ(stream.substr(at, clockStreamBeforeTime().size()), clockStreamBeforeTime());
        at += clockStreamBeforeTime().size();
        const std::string time = stream.substr(at, 8);
        at += 8;
        EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{2}-[0-9]{2}-[0-9]{4}"))) << date;
        EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"))) << time;
        EXPECT_TRUE(plausibleClock(date, time, started_, SystemClock::now())) << date << " " << time;
        const std::string rest = clockStreamAfterTime() + callerStream() + menuStream();
        if (stream.substr(at, rest.size()) != rest) {
            ADD_FAILURE() << "after the time, expected " << testing::PrintToString(rest) << "\n got "
                          << testing::PrintToString(stream.substr(at));
            return std::nullopt;
        }
        return stream.substr(at + rest.size());
    }

    std::optional<TempDirectory> directory_;
    PtySession session_;
    SystemClock::time_point started_;
};

TEST_F(LineInputStreamE2eTest, RepliesAreWrittenAtEnter) {
    // A key for each prompt, the first a NUL byte; Z,Y is asked again; then ab, Home
    // (Ctrl+K), a NUL byte typed as 254 over the a, and Enter with the cursor after it:
    // the part from the cursor, then the whole reply. Two characters: the door ends.
    using namespace std::string_literals;
    const auto result = run("\0xZ,Y\rab\x0b\0\r"s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, (ExitStatus{false, 0}));
    const auto tail = afterMenuPrompt(result->stream);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, "Z,Y\r\nRedo from start\r\n" + menuPrompt +
                         "b\xFE"
                         "b");
}

TEST_F(LineInputStreamE2eTest, EndOfInputInTheReplyIsReported) {
    const auto result = run("xxn", StreamTarget::Pipe);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, (ExitStatus{false, 0}));
    const auto tail = afterMenuPrompt(result->stream);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(std::regex_match(*tail, std::regex("\r\nInput past end of file in module QGATE    at address "
                                                   "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
        << testing::PrintToString(*tail);
}

TEST_F(LineInputStreamE2eTest, BreakInTheReplyWaitsForNoKey) {
    // The reply is echoed nowhere; "*Break*" follows the prompt, and nothing after it.
    const auto result = run("xxzy\x03");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, (ExitStatus{false, 0}));
    const auto tail = afterMenuPrompt(result->stream);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, "*Break*");
}

TEST_F(LineInputStreamE2eTest, EndOfInputAtTheFirstPromptEndsNormally) {
    const auto result = run("");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, (ExitStatus{false, 0}));
    EXPECT_EQ(result->stream, welcomeStream());
}

// One side redirected, the other the caller's terminal: what the terminal shows of
// the reply.
class LineInputOneSideRedirectedE2eTest : public ::testing::Test {
  protected:
    bool start(StreamTarget input, StreamTarget output) {
        directory_.emplace(FileSet{{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile}});
        LaunchOptions options = doorLaunch(directory_->path(), Charset::Utf8);
        options.input = input;
        options.output = output;
        return session_.start(options);
    }

    bool waitForStream(const std::string& text, std::chrono::milliseconds timeout = defaultTimeout) {
        return session_.waitUntil([&] { return session_.streamOutput().find(text) != std::string::npos; },
                                  "the stream holding " + text, timeout);
    }

    bool waitForCursor(Position position, int shape, const std::string& what) {
        return session_.waitUntil(
            [&] {
                return session_.cursorVisible() && session_.cursorPosition() == position &&
                       session_.cursorShape() == shape;
            },
            what);
    }

    std::optional<TempDirectory> directory_;
    PtySession session_;
};

TEST_F(LineInputOneSideRedirectedE2eTest, RedirectedInputShowsTheCursorAtTheReply) {
    ASSERT_TRUE(start(StreamTarget::Pipe, StreamTarget::Terminal));
    session_.writeStandardInput("  ");  // the two attention prompts; the clock screen waits its five seconds
    ASSERT_TRUE(session_.waitForText(promptRow, 1, menuPrompt, std::chrono::seconds(20)));
    ASSERT_TRUE(
        waitForCursor({promptRow, replyColumn}, VTERM_PROP_CURSORSHAPE_UNDERLINE, "an underline cursor at the reply"));
    session_.writeStandardInput("\x12");  // Ctrl+R: insert mode
    ASSERT_TRUE(waitForCursor({promptRow, replyColumn}, VTERM_PROP_CURSORSHAPE_BLOCK, "a block cursor at the reply"));
    session_.writeStandardInput("n\r");
    session_.closeStandardInput();
    expectCleanExit(session_);
}

TEST_F(LineInputOneSideRedirectedE2eTest, RedirectedOutputEchoesTheReplyOnTheTerminal) {
    ASSERT_TRUE(start(StreamTarget::Terminal, StreamTarget::Pipe));
    ASSERT_TRUE(waitForStream("NOTE: After you have been validated"));
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForStream(clockStreamAfterTime()));
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForStream(menuPrompt));
    // The door's clears went to the stream's reader alone: the reply starts where the
    // terminal's cursor stands, its top-left corner here; on the terminal only the
    // reply is drawn.
    session_.sendKeys("zy");
    ASSERT_TRUE(session_.waitUntil([&] { return session_.rowText(1) == padded("zy"); }, "the reply on row 1"));
    ASSERT_TRUE(waitForCursor({1, 3}, VTERM_PROP_CURSORSHAPE_UNDERLINE, "an underline cursor after the reply"));
    for (int row = 2; row <= screenRows; ++row) EXPECT_EQ(session_.rowText(row), padded("")) << "row " << row;
    session_.sendKeys("\x1B[D\x1B[2~");  // Left, Ins
    ASSERT_TRUE(waitForCursor({1, 2}, VTERM_PROP_CURSORSHAPE_BLOCK, "a block cursor on the y"));
    session_.sendKeys("\x15");  // Ctrl+U
    ASSERT_TRUE(session_.waitUntil([&] { return session_.rowText(1) == padded(""); }, "the reply erased"));
    session_.sendKeys("n\r");
    expectCleanExit(session_);
    EXPECT_TRUE(session_.streamOutput().ends_with(menuStream() + "n"))
        << testing::PrintToString(session_.streamOutput());
}

// With the SysOp's shell text on the terminal, the echo starts at the terminal's
// cursor below it, not at the top over it.
TEST_F(LineInputOneSideRedirectedE2eTest, RedirectedOutputEchoesTheReplyAtTheTerminalsCursor) {
    ASSERT_TRUE(start(StreamTarget::Terminal, StreamTarget::Pipe));
    session_.showOnTerminal("\x1B[1;1Hold text on the top row\x1B[6;1H$ qgate | tee log\r\n");
    ASSERT_TRUE(waitForStream("NOTE: After you have been validated"));
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForStream(clockStreamAfterTime()));
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForStream(menuPrompt));
    session_.sendKeys("zy");
    ASSERT_TRUE(session_.waitUntil([&] { return session_.rowText(7) == padded("zy"); }, "the reply on row 7"));
    ASSERT_TRUE(waitForCursor({7, 3}, VTERM_PROP_CURSORSHAPE_UNDERLINE, "an underline cursor after the reply"));
    EXPECT_EQ(session_.rowText(1), padded("old text on the top row"));
    session_.sendKeys("\x15n\r");  // Ctrl+U, then a reply that ends the menu
    expectCleanExit(session_);
}

}  // namespace
}  // namespace qgate::e2e
