// The door's two files on a real pty: which failures a missing or short file gives,
// in which order the files are opened and read, and the values of the BBS packages'
// drop files on the caller screen.
#include <sys/inotify.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <set>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

// Four items: the fifth read meets the end of the file.
const std::string fourItemConfigFile =
    "Quillgate New User Door\r\n"
    "The Test Board\r\n"
    "C:\\BBS\\FILES\r\n"
    "C:\\BBS\\SEND.LST\r\n";

// Who opened and read which file of a directory, as inotify saw it.
class FileAccessWatch {
  public:
    explicit FileAccessWatch(const std::filesystem::path& directory) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "inotify_init1";
        if (fd_ >= 0) {
            EXPECT_GE(inotify_add_watch(fd_, directory.c_str(), IN_OPEN | IN_ACCESS), 0) << "inotify_add_watch";
        }
    }
    ~FileAccessWatch() {
        if (fd_ >= 0) close(fd_);
    }
    FileAccessWatch(const FileAccessWatch&) = delete;
    FileAccessWatch& operator=(const FileAccessWatch&) = delete;

    // Collects the events so far.
    void collect() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if (event->mask & IN_OPEN) opened_.insert(name);
                if (event->mask & IN_ACCESS) read_.insert(name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    bool opened(const std::string& name) const { return opened_.count(name) > 0; }
    bool wasRead(const std::string& name) const { return read_.count(name) > 0; }

  private:
    int fd_;
    std::set<std::string> opened_;
    std::set<std::string> read_;
};

// What the door wrote to the terminal before its report, less the CUP that places the
// report: the escape sequences that do more than ask the terminal, set a mode or a
// colour, and every byte outside an escape sequence. Empty when nothing was drawn.
std::string drawingBefore(std::string_view output) {
    static const std::regex placing("\x1B\\[[0-9;]*H$");
    std::string before(output);
    std::smatch match;
    if (std::regex_search(before, match, placing)) before.erase(static_cast<std::size_t>(match.position(0)));
    std::string drawing;
    for (std::size_t i = 0; i < before.size();) {
        if (before[i] != '\x1B') {
            drawing.push_back(before[i++]);
            continue;
        }
        if (i + 1 < before.size() && before[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < before.size() && !(before[end] >= 0x40 && before[end] <= 0x7E)) ++end;
            if (end == before.size()) return drawing + before.substr(i);
            // CPR and DSR (n), DA (c), kitty keyboard and SCORC (u), SCOSC (s), SM/RM (h, l), SGR (m),
            // DECSCUSR (SP q), and the far move that asks the terminal's size.
            std::string_view sequence = std::string_view(before).substr(i, end + 1 - i);
            bool query =
                std::string_view("ncuhlmqs").find(before[end]) != std::string_view::npos || sequence == "\x1B[999;999H";
            if (!query) drawing += sequence;
            i = end + 1;
        } else {
            drawing += before.substr(i, 2);
            i += 2;
        }
    }
    return drawing;
}

const std::regex reportLine(
    "(File not found|Input past end of file) in module QGATE    at address ([0-9A-F]{4}:[0-9A-F]{4}) *");

struct Report {
    std::string message;
    std::string place;
};

class DoorFilesE2eTest : public ::testing::Test {
  protected:
    void startDoor(const FileSet& files) {
        ASSERT_TRUE(startDoorIn(session_, directory_, files, utf8Terminal,
                                [this](LaunchOptions& options) { watch_.emplace(options.workingDirectory); }));
    }

    // The report as the terminal shows it from the cursor's start at row 1, column 1:
    // row 1 left blank by the first line end, the report on row 2, an empty row 3 and
    // the key prompt on row 4; nothing drawn before it. Then a key ends the run cleanly.
    std::optional<Report> readReport() {
        if (!session_.waitUntil([this] { return session_.screenContains("Hit any key to return to system"); },
                                "the key prompt of the error report")) {
            return std::nullopt;
        }
        const std::string shown = session_.rowText(2);
        std::smatch match;
        if (!std::regex_match(shown, match, reportLine)) {
            ADD_FAILURE() << "no report on row 2\n" << session_.screenDump();
            return std::nullopt;
        }
        const Report report{match[1].str(), match[2].str()};
        for (const int row : {1, 3}) EXPECT_EQ(session_.rowText(row), std::string(80, ' ')) << "row " << row;
        EXPECT_EQ(session_.rowText(4), "Hit any key to return to system" + std::string(49, ' '));
        for (int row = 5; row <= screenRows; ++row)
            EXPECT_EQ(session_.rowText(row), std::string(80, ' ')) << "row " << row;

        const std::string& output = session_.rawOutput();
        // Each row the report reaches is erased (EL) before its text.
        const std::size_t reportStart = output.find("\r\n\x1B[K" + report.message + " in module");
        EXPECT_NE(reportStart, std::string::npos);
        EXPECT_EQ(drawingBefore(std::string_view(output).substr(0, reportStart)), "")
            << "drawn before the report (bytes outside queries and modes)";

        typeUntilTheDoorEnds(session_);
        expectCleanExit(session_);
        watch_->collect();
        return report;
    }

    std::optional<TempDirectory> directory_;
    std::optional<FileAccessWatch> watch_;
    PtySession session_;
};

TEST_F(DoorFilesE2eTest, MissingConfigIsReportedBeforeTheDropFileIsOpened) {
    startDoor({{"DOOR.SYS", dropFileLines(18)}});
    const auto report = readReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "File not found");
    EXPECT_FALSE(watch_->opened("DOOR.SYS"));
}

TEST_F(DoorFilesE2eTest, MissingDropFileIsReportedBeforeAnyConfigItemIsRead) {
    startDoor({{"QGATE.CFG", configFile}});
    const auto report = readReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "File not found");
    EXPECT_TRUE(watch_->opened("QGATE.CFG"));
    EXPECT_FALSE(watch_->wasRead("QGATE.CFG"));
}

TEST_F(DoorFilesE2eTest, SeventeenLineDropFileEndsAfterTheFiveItems) {
    startDoor(fixtureFiles("seventeen"));
    const auto report = readReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "Input past end of file");
    EXPECT_TRUE(watch_->wasRead("QGATE.CFG"));
    EXPECT_TRUE(watch_->wasRead("DOOR.SYS"));
}

// Each failing read has a place of its own, so the place tells which read met the end:
// with both files short, the config's fifth item fails, read before any drop-file line.
TEST(DoorFilesE2ePlaces, ShortFilesFailAtTheReadThatMeetsTheEnd) {
    struct Case {
        const char* name;
        FileSet files;
    };
    // clang-format off
  const Case cases[] = {
      {"4 items, 18 lines",  {{"QGATE.CFG", fourItemConfigFile}, {"DOOR.SYS", dropFileLines(18)}}},
      {"5 items, 17 lines",  {{"QGATE.CFG", configFile},         {"DOOR.SYS", dropFileLines(17)}}},
      {"4 items, 17 lines",  {{"QGATE.CFG", fourItemConfigFile}, {"DOOR.SYS", dropFileLines(17)}}},
      {"no QGATE.CFG",       {{"DOOR.SYS", dropFileLines(18)}}},
      {"no DOOR.SYS",        {{"QGATE.CFG", configFile}}},
  };
    // clang-format on
    std::map<std::string, Report> reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory(c.files);
        PtySession session;
        ASSERT_TRUE(session.start(doorLaunch(directory.path(), Charset::Utf8)));
        ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("Hit any key to return to system"); },
                                      "the key prompt of the error report"));
        std::smatch match;
        const std::string shown = session.rowText(2);
        ASSERT_TRUE(std::regex_match(shown, match, reportLine)) << session.screenDump();
        reports[c.name] = Report{match[1].str(), match[2].str()};
    }
    EXPECT_EQ(reports["4 items, 18 lines"].message, "Input past end of file");
    EXPECT_EQ(reports["5 items, 17 lines"].message, "Input past end of file");
    EXPECT_EQ(reports["4 items, 17 lines"].message, "Input past end of file");
    EXPECT_NE(reports["4 items, 18 lines"].place, reports["5 items, 17 lines"].place);
    EXPECT_EQ(reports["4 items, 17 lines"].place, reports["4 items, 18 lines"].place);
    EXPECT_NE(reports["no QGATE.CFG"].place, reports["no DOOR.SYS"].place);
}

// With standard output or standard input redirected, the report is written and the
// door ends at once: no key is waited for.
TEST(DoorFilesE2eRedirected, ReportToAFileWaitsForNoKey) {
    TempDirectory directory({{"DOOR.SYS", dropFileLines(18)}});
    PtySession session;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Utf8);
    options.output = StreamTarget::File;
    ASSERT_TRUE(session.start(options));
    const auto status = session.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    const std::regex exactReport("\r\nFile not found in module QGATE    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    const std::string written = session.streamOutput();
    EXPECT_TRUE(std::regex_match(written, exactReport)) << "stream: " << ::testing::PrintToString(written);
    EXPECT_EQ(session.rawOutput().find("File not found"), std::string::npos) << "the report reached the terminal too";
    EXPECT_TRUE(session.modesRestored());
}

TEST(DoorFilesE2eRedirected, ReportFromRedirectedInputIsShownWithoutAKeyWait) {
    TempDirectory directory({{"DOOR.SYS", dropFileLines(18)}});
    PtySession session;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Utf8);
    options.input = StreamTarget::File;
    options.inputFileContent = "xyz";
    ASSERT_TRUE(session.start(options));
    const auto status = session.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_TRUE(std::regex_match(session.rowText(2), reportLine)) << session.screenDump();
    EXPECT_FALSE(session.screenContains("Hit any key")) << session.screenDump();
    EXPECT_TRUE(session.modesRestored());
}

struct FixtureCase {
    const char* directory;
    // Rows 3 to 8 of the caller screen: Username, BBS Name, Baud Rate, Node Number,
    // Home Phone, Work/Data Phone.
    std::array<const char*, 6> values;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.directory; }

// clang-format off
const FixtureCase fixtureCases[] = {
    // LF-only line ends, COM0: on line 1, 52 lines.
    {"synchronet-52", {"Marla Quennell",      "Lakeshore Relay BBS",      "115200", "3",  "218-555-0147", "218-555-0193"}},
    // CR LF line ends, commas inside a quoted config item, 52 lines.
    {"enigma-52",     {"Theo Vantongeren",    "Night Owl Annex, Node 12", "38400",  "12", "123-456-7890", "123-456-7890"}},
    // 31 lines, COM4 without a colon, a name with blanks around it, an empty line 13.
    {"short-31",      {"Rosa Delacroix-Wren", "Basement Gopher BBS",      "19200",  "1",  "360-555-0122", ""}},
};

const char* const callerLabels[] = {
    "  Username        - ",
    "  BBS Name        - ",
    "  Baud Rate       - ",
    "  Node Number     ─ ",
    "  Home Phone      ─ ",
    "  Work/Data Phone ─ ",
};
// clang-format on

class DoorFilesFixtureE2eTest : public ::testing::TestWithParam<FixtureCase> {
  protected:
    PtySession session_;
};

TEST_P(DoorFilesFixtureE2eTest, CallerScreenShowsTheFixtureValues) {
    const FixtureCase& c = GetParam();
    TempDirectory directory(fixtureFiles(c.directory));
    ASSERT_TRUE(session_.start(doorLaunch(directory.path(), Charset::Utf8)));
    ASSERT_TRUE(goToProtocolPrompt(session_));

    ExpectedScreen expected;
    for (int line = 0; line < 6; ++line) {
        const int row = 3 + line;
        putText(expected, row, 1, std::string(callerLabels[line]) + c.values[line], 15, 0);
        for (int column = 21 + static_cast<int>(std::string_view(c.values[line]).size()); column <= screenColumns;
             ++column) {
            expected.cells[row - 1][column - 1] = ExpectedCell{" ", std::nullopt, 0};
        }
    }
    EXPECT_TRUE(matchesScreen(session_, expected));

    session_.sendKeys("n\r");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(DoorFilesOfBbsPackages, DoorFilesFixtureE2eTest, ::testing::ValuesIn(fixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.directory;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace qgate::e2e
