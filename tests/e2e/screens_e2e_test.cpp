// The door's screens after the welcome text, on a real pty: the colour-cycling
// attention prompts, the clock screen with today's date and time, and the caller
// screen with the values of the two files.
#include <ctime>
#include <ostream>
#include <regex>
#include <set>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

using SystemClock = std::chrono::system_clock;

// The caller screen's six values, in the order of its rows: DOOR.SYS line 10,
// QGATE.CFG item 2, DOOR.SYS lines 2, 4, 12 and 13.
struct CallerValues {
    std::string userName;
    std::string bbsName;
    std::string baudRate;
    std::string nodeNumber;
    std::string homePhone;
    std::string workPhone;
};

// The two files with the values in their places, in a drop file of 21 lines.
FileSet doorFiles(const CallerValues& values) {
    std::vector<std::string> lines(dropFileLineTexts.begin(), dropFileLineTexts.begin() + 21);
    lines[1] = values.baudRate;
    lines[3] = values.nodeNumber;
    lines[9] = values.userName;
    lines[11] = values.homePhone;
    lines[12] = values.workPhone;
    std::string drop;
    for (const std::string& line : lines) drop += line + "\r\n";
    return {{"QGATE.CFG", configFileNaming(values.bbsName)}, {"DOOR.SYS", drop}};
}

const CallerValues ordinaryValues{"John Doe", "The Test Board", "9600", "1", "555-123-4567", "555-765-4321"};

const std::string banner = "       Quillgate! ▐▀▄";
const std::string clockTopEdge = "            ╓" + repeated("─", 33) + "╖";
const std::string callerTopEdge = " ┌" + repeated("─", 76) + "┐";
const std::string callerBottomEdge = " └" + repeated("─", 76) + "┘";
const std::string secondPrompt = "                Press any key to see newuser statistics";

// Every cell blank on background 0; the colour of a blank is not compared, since
// it is whatever colour was current when the screen was cleared.
ExpectedScreen blanks() {
    ExpectedScreen screen;
    for (auto& row : screen.cells) {
        for (auto& cell : row) cell = ExpectedCell{" ", std::nullopt, 0};
    }
    return screen;
}

ExpectedScreen clockScreen(const std::string& date, const std::string& time) {
    ExpectedScreen screen = blanks();
    putText(screen, 1, 1, banner, 13, 0);
    putText(screen, 9, 1, clockTopEdge, 9, 0);
    putText(screen, 10, 1, "             Today is: ", 13, 0);
    putText(screen, 10, 24, date, 11, 0);
    putText(screen, 11, 1, "             The Time is: ", 13, 0);
    putText(screen, 11, 27, time, 11, 0);
    putText(screen, 12, 1, clockBottomEdge, 9, 0);
    return screen;
}

struct CallerScreenLayout {
    ExpectedScreen screen;
    int promptRow;
};

// A value that does not fit after its 20-character label goes to column 1 of the next
// row, and pushes everything below it down by that row.
CallerScreenLayout callerScreen(const CallerValues& values) {
    // clang-format off
  const std::pair<const char*, const std::string*> lines[] = {
      {"  Username        - ", &values.userName},
      {"  BBS Name        - ", &values.bbsName},
      {"  Baud Rate       - ", &values.baudRate},
      {"  Node Number     ─ ", &values.nodeNumber},
      {"  Home Phone      ─ ", &values.homePhone},
      {"  Work/Data Phone ─ ", &values.workPhone},
  };
    // clang-format on
    CallerScreenLayout layout{blanks(), 0};
    ExpectedScreen& screen = layout.screen;
    putText(screen, 1, 1, banner, 13, 0);
    putText(screen, 2, 1, callerTopEdge, 12, 0);
    int row = 3;
    for (const auto& [label, value] : lines) {
        putText(screen, row, 1, label, 15, 0);
        if (value->size() > 60) ++row;
        putText(screen, row, value->size() > 60 ? 1 : 21, *value, 15, 0);
        ++row;
    }
    putText(screen, row, 1, callerBottomEdge, 12, 0);
    putText(screen, row + 8, 1, menuLine, 11, 0);
    putText(screen, row + 9, 1, menuPrompt, 11, 0);
    layout.promptRow = row + 9;
    return layout;
}

// The dates and the times that a reading of the clock between two moments may show.
struct ClockTexts {
    std::set<std::string> dates;
    std::set<std::string> times;
};

ClockTexts clockTextsBetween(SystemClock::time_point from, SystemClock::time_point to) {
    ClockTexts texts;
    for (const ClockReading& reading : clockReadingsBetween(from, to)) {
        texts.dates.insert(reading.date);
        texts.times.insert(reading.time);
    }
    return texts;
}

std::string cellsText(const PtySession& session, int row, int column, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += session.cell(row, column + i).text;
    return text;
}

// Replays the door's output into a terminal of its own, byte by byte, and follows one
// cell: each colour it shows while it holds a character, consecutive repeats dropped.
// So every redraw of an attention prompt in a new colour is seen, however the reads of
// the output fell.
class CellColourHistory {
  public:
    struct Colours {
        int foreground;
        int background;
        bool operator==(const Colours&) const = default;
    };

    CellColourHistory(int row, int column) : row_(row), column_(column) {}

    // Feeds the output not yet replayed.
    void follow(const std::string& output) {
        for (; fed_ < output.size(); ++fed_) {
            screen_.feed(std::string_view(output).substr(fed_, 1));
            const Cell cell = screen_.cell(row_, column_);
            if (cell.character == 0 || cell.character == U' ') continue;
            const Colours now{cell.pcForeground(), cell.pcBackground()};
            if (history_.empty() || !(history_.back() == now)) history_.push_back(now);
        }
    }
    const std::vector<Colours>& history() const { return history_; }

  private:
    int row_;
    int column_;
    EmulatedScreen screen_;  // the harness's libvterm terminal, fed byte by byte
    std::size_t fed_ = 0;
    std::vector<Colours> history_;
};

// The colours of a prompt are 1, 2, ..., 15, 1, ... in turn, from the given first one.
testing::AssertionResult cyclesFrom(const std::vector<CellColourHistory::Colours>& history, int first) {
    int expected = first;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].foreground != expected || history[i].background != 0) {
            return testing::AssertionFailure() << "redraw " << i << " in colour " << history[i].foreground << " on "
                                               << history[i].background << ", expected " << expected << " on 0";
        }
        expected = expected == 15 ? 1 : expected + 1;
    }
    return testing::AssertionSuccess();
}

class ScreensE2eTest : public ::testing::Test {
  protected:
    void startDoor(const FileSet& files, const TerminalOptions& terminal = {}) {
        ASSERT_TRUE(startDoorIn(session_, directory_, files, terminal));
    }

    void endWithoutTransfer() {
        session_.sendKeys("n\r");
        expectCleanExit(session_);
    }

    std::optional<TempDirectory> directory_;
    PtySession session_;
};

TEST_F(ScreensE2eTest, WelcomePromptCyclesThroughColoursOneToFifteen) {
    startDoor(doorFiles(ordinaryValues));
    ASSERT_TRUE(waitForWelcomePrompt(session_));

    // Sampled while it runs, as a caller would see it, until it has wrapped from 15 to 1.
    CellColourHistory redraws(18, 18);
    std::set<int> seen;
    std::vector<std::string> badSamples;
    ASSERT_TRUE(session_.waitUntil(
        [&] {
            for (const int column : {18, 62}) {
                const Cell cell = session_.cell(18, column);
                if (cell.text == " " || cell.pcForeground() < 1 || cell.pcForeground() > 15 ||
                    cell.pcBackground() != 0) {
                    badSamples.push_back("column " + std::to_string(column) + ": '" + cell.text + "' in " +
                                         std::to_string(cell.pcForeground()) + " on " +
                                         std::to_string(cell.pcBackground()));
                }
            }
            seen.insert(session_.cell(18, 18).pcForeground());
            redraws.follow(session_.rawOutput());
            return redraws.history().size() >= 17;
        },
        "seventeen redraws of the prompt", std::chrono::seconds(20)));
    EXPECT_TRUE(badSamples.empty()) << testing::PrintToString(badSamples);
    EXPECT_GE(seen.size(), 5u) << "distinct colours sampled: " << testing::PrintToString(seen);
    EXPECT_FALSE(seen.count(0));

    // Drawn on row 18 from column 1: 17 blanks, the 45-character line, nothing on row 17.
    EXPECT_EQ(session_.rowText(17), std::string(80, ' '));
    EXPECT_EQ(cellsText(session_, 18, 1, 17), std::string(17, ' '));
    EXPECT_NE(session_.cell(18, 62).text, " ");
    EXPECT_EQ(cellsText(session_, 18, 63, 18), std::string(18, ' '));
    EXPECT_EQ(session_.cursorVisible(), false);

    // A key ends it: the clock screen follows.
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForClockScreen(session_));
    redraws.follow(session_.rawOutput());
    EXPECT_TRUE(cyclesFrom(redraws.history(), 1));
    EXPECT_EQ(session_.rowText(18), std::string(80, ' '));
    session_.sendKeys(" ");
    ASSERT_TRUE(session_.waitForText(18, 1, menuPrompt, std::chrono::seconds(15)));
    endWithoutTransfer();
}

TEST_F(ScreensE2eTest, ClockScreenShowsTodaysDateAndTime) {
    startDoor(doorFiles(ordinaryValues));
    ASSERT_TRUE(waitForWelcomePrompt(session_));
    const auto before = SystemClock::now();
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForClockScreen(session_));
    const auto after = SystemClock::now();

    const std::string date = cellsText(session_, 10, 24, 10);
    const std::string time = cellsText(session_, 11, 27, 8);
    const ClockTexts possible = clockTextsBetween(before, after);
    EXPECT_TRUE(possible.dates.count(date))
        << "date shown: " << date << ", possible: " << testing::PrintToString(possible.dates);
    EXPECT_TRUE(possible.times.count(time))
        << "time shown: " << time << ", possible: " << testing::PrintToString(possible.times);
    EXPECT_TRUE(matchesScreen(session_, clockScreen(date, time)));

    session_.sendKeys(" ");
    ASSERT_TRUE(session_.waitForText(18, 1, menuPrompt, std::chrono::seconds(15)));
    endWithoutTransfer();
}

TEST_F(ScreensE2eTest, SecondPromptFollowsTheWaitAndGoesOnWithTheColours) {
    startDoor(doorFiles(ordinaryValues));
    ASSERT_TRUE(waitForWelcomePrompt(session_));
    CellColourHistory firstPrompt(18, 18);
    ASSERT_TRUE(session_.waitUntil(
        [&] {
            firstPrompt.follow(session_.rawOutput());
            return firstPrompt.history().size() >= 3;
        },
        "three redraws of the first prompt"));
    session_.sendKeys(" ");
    ASSERT_TRUE(waitForClockScreen(session_));
    firstPrompt.follow(session_.rawOutput());
    ASSERT_FALSE(firstPrompt.history().empty());
    const std::string date = cellsText(session_, 10, 24, 10);
    const std::string time = cellsText(session_, 11, 27, 8);

    // After the five seconds, with no key: the prompt on row 21 from column 4, over the
    // clock screen, which stays as it was.
    ASSERT_TRUE(session_.waitForText(21, 4, secondPrompt, std::chrono::seconds(10)));
    CellColourHistory secondRedraws(21, 20);
    ASSERT_TRUE(session_.waitUntil(
        [&] {
            secondRedraws.follow(session_.rawOutput());
            return secondRedraws.history().size() >= 3;
        },
        "three redraws of the second prompt"));
    ExpectedScreen expected = clockScreen(date, time);
    for (int column = 4; column <= 58; ++column)
        expected.cells[20][column - 1] = ExpectedCell{std::nullopt, std::nullopt, 0};
    EXPECT_TRUE(matchesScreen(session_, expected));
    EXPECT_EQ(cellsText(session_, 21, 1, 58), std::string(3, ' ') + secondPrompt);

    // One colour counter for both prompts: the second starts after the first's last.
    const int last = firstPrompt.history().back().foreground;
    EXPECT_TRUE(cyclesFrom(secondRedraws.history(), last == 15 ? 1 : last + 1))
        << "the first prompt ended in colour " << last;

    session_.sendKeys(" ");
    ASSERT_TRUE(session_.waitForText(18, 1, menuPrompt));
    endWithoutTransfer();
}

TEST_F(ScreensE2eTest, KeyDuringTheClockWaitSkipsTheSecondPrompt) {
    startDoor(doorFiles(ordinaryValues));
    ASSERT_TRUE(goToProtocolPrompt(session_));
    EXPECT_TRUE(matchesScreen(session_, callerScreen(ordinaryValues).screen));
    // The second prompt took the waiting key at its first poll and drew nothing.
    EXPECT_EQ(session_.rawOutput().find("Press any key to see newuser statistics"), std::string::npos);
    endWithoutTransfer();
}

struct CallerCase {
    const char* name;
    CallerValues values;
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

const std::string sixtyCharacters = repeated("Abcdefghij", 6);

const CallerCase callerCases[] = {
    {"ordinary", ordinaryValues},
    {"empty_values", {"Ann Other", "", "300", "", "", ""}},
    {"commas_and_quotes", {"Doe, \"Jack\"", "Joe's \"Best\" BBS", "2400", "12", "(555) 123-4567", "none, sorry"}},
    {"user_name_of_60_characters", {sixtyCharacters, "The Test Board", "9600", "1", "555-123-4567", "555-765-4321"}},
    {"user_name_of_61_characters",
     {sixtyCharacters + "K", "The Test Board", "9600", "1", "555-123-4567", "555-765-4321"}},
    {"work_phone_of_61_characters", {"John Doe", "The Test Board", "9600", "1", "555-123-4567", sixtyCharacters + "K"}},
    {"two_values_of_61_characters", {sixtyCharacters + "K", "The Test Board", "9600", "1", sixtyCharacters + "L", "x"}},
};

class ScreensCallerE2eTest : public ScreensE2eTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(ScreensCallerE2eTest, CallerScreenShowsTheValuesInTheirCells) {
    const CallerValues& values = GetParam().values;
    startDoor(doorFiles(values));
    const CallerScreenLayout layout = callerScreen(values);
    ASSERT_TRUE(goToProtocolPrompt(session_, layout.promptRow));
    EXPECT_TRUE(matchesScreen(session_, layout.screen));
    // The cursor comes to the reply's place in a frame of its own, once the prompt is out.
    EXPECT_TRUE(session_.waitUntil(
        [&] {
            return session_.cursorPosition() == Position{layout.promptRow, 34};
        },
        "the cursor at the reply"));
    endWithoutTransfer();
}

INSTANTIATE_TEST_SUITE_P(ScreensCallerValues, ScreensCallerE2eTest, ::testing::ValuesIn(callerCases),
                         [](const ::testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.name); });

struct FixtureCase {
    const char* name;
    const char* directory;
    TerminalOptions terminal;
    CallerValues values;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const FixtureCase fixtureCases[] = {
    {"synchronet_52_utf8",    "synchronet-52", utf8Terminal,
     {"Marla Quennell",      "Lakeshore Relay BBS",      "115200", "3",  "218-555-0147", "218-555-0193"}},
    {"enigma_52_syncterm",    "enigma-52",     syncTerm,
     {"Theo Vantongeren",    "Night Owl Annex, Node 12", "38400",  "12", "123-456-7890", "123-456-7890"}},
    {"short_31_cp437",        "short-31",      cp437Terminal,
     {"Rosa Delacroix-Wren", "Basement Gopher BBS",      "19200",  "1",  "360-555-0122", ""}},
};
// clang-format on

class ScreensFixtureE2eTest : public ScreensE2eTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ScreensFixtureE2eTest, CallerScreenOfABbsPackagesFiles) {
    const FixtureCase& c = GetParam();
    startDoor(fixtureFiles(c.directory), c.terminal);
    const CallerScreenLayout layout = callerScreen(c.values);
    ASSERT_TRUE(goToProtocolPrompt(session_, layout.promptRow));
    EXPECT_TRUE(matchesScreen(session_, layout.screen));
    endWithoutTransfer();
}

INSTANTIATE_TEST_SUITE_P(ScreensFixtures, ScreensFixtureE2eTest, ::testing::ValuesIn(fixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             return std::string(info.param.name);
                         });

// A window taller than the door's 25 rows, the BBS's text on every row above the
// cursor and below it, and a QGATE.CFG missing: the report follows the BBS's text from
// the cursor, the whole window scrolls when it reaches the bottom, every row it stands
// on is clean, and the shell goes on below it.
TEST(TallWindowE2eTest, TheReportScrollsTheWholeWindowOnCleanRows) {
    const std::pair<int, int> windows[] = {{30, 27}, {30, 30}, {50, 40}, {50, 50}};
    for (auto [rows, cursorRow] : windows) {
        SCOPED_TRACE(testing::Message() << rows << " rows, cursor on row " << cursorRow);
        const auto bbsLine = [](int row) {
            std::string line = "bbs line " + std::to_string(row) + " ";
            line.resize(screenColumns, 'x');
            return line;
        };
        PtySession session;
        std::optional<TempDirectory> directory;
        TerminalOptions terminal;
        terminal.rows = rows;
        ASSERT_TRUE(startDoorIn(session, directory, FileSet{{"DOOR.SYS", dropFileLines(18)}}, terminal));
        std::string bbs;
        for (int row = 1; row <= rows; ++row)
            if (row != cursorRow) bbs += "\x1B[" + std::to_string(row) + ";1H" + bbsLine(row);
        session.showOnTerminal(bbs + "\x1B[" + std::to_string(cursorRow) + ";1H");
        ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("Hit any key to return to system"); },
                                      "the report's key prompt"));
        typeUntilTheDoorEnds(session);
        expectCleanExit(session);
        // Line end, report, line end, line end, "Hit any key", and after the key a line end.
        const int shift = std::max(0, cursorRow + 4 - rows);
        for (int row = 1; row <= cursorRow - shift; ++row)
            EXPECT_EQ(session.rowText(row), row + shift == cursorRow ? padded("") : bbsLine(row + shift))
                << "row " << row;
        const int reportRow = cursorRow - shift + 1;
        EXPECT_TRUE(session.rowText(reportRow).starts_with("File not found in module QGATE    at address "))
            << session.screenDump();
        EXPECT_EQ(session.rowText(reportRow).substr(59), std::string(21, ' ')) << "the report's row is clean";
        EXPECT_EQ(session.rowText(reportRow + 1), padded(""));
        EXPECT_EQ(session.rowText(reportRow + 2), padded("Hit any key to return to system"));
        EXPECT_EQ(session.rowText(reportRow + 3), padded(""));
        EXPECT_EQ(session.cursorPosition(), (Position{reportRow + 3, 1}));
    }
}

// At every end the cursor stays where the report left it, on every class: what the
// shell or the BBS writes next comes below "Hit any key", never over the report.
TEST(EndCursorE2eTest, TheCursorStaysBelowTheReport) {
    struct EndCase {
        const char* name;
        TerminalOptions terminal;
        bool config;  // false: QGATE.CFG is missing, the report comes before any screen
    };
    const EndCase cases[] = {
        {"break at the prompt, VT", utf8Terminal, true},
        {"break at the prompt, SyncTERM", syncTerm, true},
        {"missing QGATE.CFG, VT", utf8Terminal, false},
        {"missing QGATE.CFG, SyncTERM", syncTerm, false},
    };
    for (const EndCase& end : cases) {
        SCOPED_TRACE(end.name);
        PtySession session;
        std::optional<TempDirectory> directory;
        FileSet files{{"DOOR.SYS", dropFileLines(18)}};
        if (end.config) files["QGATE.CFG"] = configFile;
        ASSERT_TRUE(startDoorIn(session, directory, files, end.terminal));
        session.showOnTerminal("\x1B[2J\x1B[1;1Hthe BBS's text\x1B[9;1H");
        if (end.config) {
            ASSERT_TRUE(goToProtocolPrompt(session));
            session.sendKeys("\x03");
        }
        ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("Hit any key to return to system"); },
                                      "the report's key prompt"));
        typeUntilTheDoorEnds(session);
        expectCleanExit(session);
        int keyRow = 0;
        for (int row = 1; row <= screenRows; ++row)
            if (session.rowText(row).starts_with("Hit any key to return to system")) keyRow = row;
        ASSERT_NE(keyRow, 0) << session.screenDump();
        EXPECT_EQ(session.cursorPosition(), (Position{keyRow + 1, 1})) << session.screenDump();
    }
}

}  // namespace
}  // namespace qgate::e2e
