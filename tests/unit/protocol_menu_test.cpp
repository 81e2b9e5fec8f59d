// runProtocolMenu through the real console on a scripted terminal, with the
// command interpreter replaced by a tool that records its arguments: which
// replies start which transfer, which bring the menu back, which end it, and
// what the screen shows when the transfer program starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "door/protocol_menu.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

namespace fs = std::filesystem;

enum class Transfer { None, Zmodem, Ymodem, Puma };

constexpr std::string_view menuLine = "Press Z for Zmodem, Y for Ymodem, or P for Puma.";
constexpr std::string_view prompt = "Enter Desired Protocol [Z,Y,P]:  ";
constexpr std::string_view callerLine = "Last line of the caller screen";
constexpr int callerRow = 14;
constexpr std::uint8_t lightCyan = 0x0B;
constexpr std::uint8_t yellow = 0x0E;

struct BranchText {
    std::string_view keyPrompt;
    std::string_view command;
    std::string_view thanks;
};

// For port "2", speed "9600" and the list "/bbs/send.lst".
// clang-format off
const BranchText zmodemText{"                 Press any key when ready for Zmodem download",
                            "dsz ha on port 2 speed 9600 sz @/bbs/send.lst",
                            "Download Successful.  Thank you for your cooperation."};
const BranchText ymodemText{"               Press any key when ready for Ymodem download",
                            "dsz ha on port 2 speed 9600 sb @/bbs/send.lst",
                            "Download Successful.  Thanks for your cooperation."};
const BranchText pumaText  {"                Press any key when ready for Puma download",
                            "puma M- N+ O- R+ X+ P2 E9600 S @/bbs/send.lst",
                            "Download Successful.  Thanks for your cooperation."};
// clang-format on

const BranchText& textOf(Transfer transfer) {
    switch (transfer) {
        case Transfer::Zmodem: return zmodemText;
        case Transfer::Ymodem: return ymodemText;
        default: return pumaText;
    }
}

struct MenuCase {
    const char* name;
    std::vector<std::string> replies;  // each typed and ended with Enter, one second apart
    std::string menuReply;
    Transfer transfer;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const MenuCase menuCases[] = {
    {"LowerZ",             {"z"},       "Z",      Transfer::Zmodem},
    {"UpperZ",             {"Z"},       "Z",      Transfer::Zmodem},
    {"BlanksAroundZ",      {"  z  "},   "Z",      Transfer::Zmodem},
    {"LowerY",             {"y"},       "Y",      Transfer::Ymodem},
    {"UpperY",             {"Y"},       "Y",      Transfer::Ymodem},
    {"LowerP",             {"p"},       "P",      Transfer::Puma},
    {"UpperP",             {"P"},       "P",      Transfer::Puma},
    {"EnterThenY",         {"", "y"},   "Y",      Transfer::Ymodem},
    {"AThenP",             {"a", "p"},  "P",      Transfer::Puma},
    {"AThenZ",             {"a", "z"},  "Z",      Transfer::Zmodem},
    {"LowerN",             {"n"},       "N",      Transfer::None},
    {"UpperN",             {"N"},       "N",      Transfer::None},
    {"LowerX",             {"x"},       "X",      Transfer::None},
    {"UpperX",             {"X"},       "X",      Transfer::None},
    {"ZM",                 {"ZM"},      "ZM",     Transfer::None},
    {"LowerZm",            {"zm"},      "ZM",     Transfer::None},
    {"ZMODEM",             {"ZMODEM"},  "ZMODEM", Transfer::None},
    {"Minus",              {"-"},       "-",      Transfer::None},
    {"Equals",             {"="},       "=",      Transfer::None},
    {"Plus",               {"+"},       "+",      Transfer::None},
    {"Underscore",         {"_"},       "_",      Transfer::None},
    {"EnterThenN",         {"", "n"},   "N",      Transfer::None},
    {"AThenN",             {"a", "n"},  "N",      Transfer::None},
    {"EnterEnterThenX",    {"", "", "x"}, "X",    Transfer::None},
};
// clang-format on

// The menu line on the first pass, below the caller screen; after a re-prompt, on a cleared screen.
int menuRowOfPass(std::size_t pass) { return pass == 0 ? 17 : 3; }

bool blank(const TerminalScreen& screen, int fromRow = 1, int toRow = screenRows) {
    for (int row = fromRow; row <= toRow; ++row)
        if (screen.rowText(row) != padded("")) return false;
    return true;
}

bool showsText(const TerminalScreen& screen, std::string_view text) {
    for (int row = 1; row <= screen.rows; ++row)
        if (screen.rowText(row).find(text) != std::string::npos) return true;
    return false;
}

std::string screenDump(const TerminalScreen& screen) {
    std::string dump;
    for (int row = 1; row <= screen.rows; ++row) dump += screen.rowText(row) + "|\n";
    return dump;
}

// The terminal's screen after one write, with the write's place in the terminal's log.
struct Snapshot {
    std::size_t logIndex;
    TerminalScreen screen;
};

template <typename Case>
class MenuRun : public ::testing::TestWithParam<Case> {
  protected:
    ScopedEnvironment environment;
    TemporaryDirectory scratch;
    fs::path recorder = toolPath("record_args");
    fs::path argumentsFile = scratch.path() / "arguments";
    ScriptedConsole session;
    std::vector<Snapshot> snapshots;
    std::vector<TerminalScreen> atReplies;  // the screen as each scripted reply arrives
    bool keyTyped = false;
    std::string menuReply = "untouched";

    void SetUp() override {
        environment.set("QGATE_CHARSET", "utf8");
        environment.set("COMSPEC", recorder.string());
        environment.set("RECORD_ARGS_FILE", argumentsFile.string());
        ScriptedTerminal& terminal = session.terminal;
        terminal.afterWrite = [this](const ScriptedTerminal::LogEntry&) {
            ScriptedTerminal& shown = session.terminal;
            snapshots.push_back({shown.log.size() - 1, shown.screen});
            // The caller answers the key prompt once it is on the screen.
            if (!keyTyped && showsText(shown.screen, "Press any key when ready for")) {
                shown.type("k");
                keyTyped = true;
            }
        };
        terminal.beforeScriptedInput = [this] { atReplies.push_back(session.terminal.screen); };
    }

    void runMenu(const std::vector<std::string>& replies) {
        ASSERT_TRUE(fs::exists(recorder)) << recorder;
        session.open();
        TextConsole& console = session.console;
        clearScreen(console);
        locate(console, callerRow, 1);
        printText(console, callerLine, PrintEnd::NewLine);
        for (std::size_t i = 0; i < replies.size(); ++i)
            session.terminal.at(session.terminal.start() + std::chrono::seconds(i + 1), replies[i] + "\r");

        DoorConfig config;
        config.fileListRef = "/bbs/send.lst";
        config.portNumber = "2";
        DropFileInfo dropFile;
        dropFile.lines[1] = "9600";
        runProtocolMenu(console, config, dropFile, menuReply);
        bringTerminalUpToDate(console);
    }

    // Where in the terminal's log the console handed the terminal to a command.
    std::vector<std::size_t> suspends() const {
        std::vector<std::size_t> found;
        const auto& log = session.terminal.log;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].direction == ScriptedTerminal::Direction::RawMode && !log[i].raw) found.push_back(i);
        return found;
    }

    std::optional<std::size_t> keyDelivered() const {
        const auto& log = session.terminal.log;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].direction == ScriptedTerminal::Direction::Input && !log[i].answer &&
                log[i].bytes.find('k') != std::string::npos)
                return i;
        return std::nullopt;
    }

    // The screen as the terminal showed it at a point of its log.
    const TerminalScreen* screenAt(std::size_t logIndex) const {
        const TerminalScreen* shown = nullptr;
        for (const Snapshot& snapshot : snapshots)
            if (snapshot.logIndex < logIndex) shown = &snapshot.screen;
        return shown;
    }
};

class ProtocolMenuRun : public MenuRun<MenuCase> {};

TEST_P(ProtocolMenuRun, ReplyGivesItsTransferOrNone) {
    const MenuCase& c = GetParam();
    runMenu(c.replies);
    if (HasFatalFailure()) return;
    EXPECT_EQ(menuReply, c.menuReply);

    // Every reply was asked for on the menu's screen: below the caller screen first, at the top after a clear.
    ASSERT_EQ(atReplies.size(), c.replies.size());
    for (std::size_t pass = 0; pass < atReplies.size(); ++pass) {
        SCOPED_TRACE("reply " + std::to_string(pass + 1));
        const TerminalScreen& shown = atReplies[pass];
        int menuRow = menuRowOfPass(pass);
        EXPECT_EQ(shown.rowText(menuRow), padded(menuLine)) << screenDump(shown);
        EXPECT_EQ(shown.at(menuRow, 1).attribute, lightCyan);
        EXPECT_EQ(shown.rowText(menuRow + 1), padded(prompt));
        EXPECT_TRUE(blank(shown, menuRow - 2, menuRow - 1));
        EXPECT_TRUE(blank(shown, menuRow + 2));
        if (pass == 0) {
            EXPECT_EQ(shown.rowText(callerRow), padded(callerLine));
        } else {
            EXPECT_TRUE(blank(shown, 1, menuRow - 1)) << "the screen was not cleared for the re-prompt";
        }
    }

    const std::vector<std::size_t> handedOver = suspends();
    const TerminalScreen& last = session.terminal.screen;
    EXPECT_TRUE(blank(last)) << "the menu returned without clearing the screen\n" << screenDump(last);
    EXPECT_EQ(session.console.screen.row, 1);
    EXPECT_EQ(session.console.screen.column, 1);

    if (c.transfer == Transfer::None) {
        EXPECT_TRUE(handedOver.empty()) << "a command ran";
        EXPECT_FALSE(fs::exists(argumentsFile)) << "a transfer ran";
        EXPECT_FALSE(keyTyped) << "a key prompt was shown";
        return;
    }

    const BranchText& text = textOf(c.transfer);
    ASSERT_EQ(handedOver.size(), 1u) << "not exactly one command";
    EXPECT_EQ(recordedArguments(argumentsFile),
              (std::vector<std::string>{recorder.string(), "-c", std::string(text.command)}));
    std::optional<std::size_t> key = keyDelivered();
    ASSERT_TRUE(key) << "the key prompt's key was never read";
    EXPECT_LT(*key, handedOver[0]) << "the transfer started before the key";

    const int menuRow = menuRowOfPass(c.replies.size() - 1);
    const int keyPromptRow = menuRow + 3;
    const TerminalScreen* atCommand = screenAt(handedOver[0]);
    ASSERT_NE(atCommand, nullptr);
    int thanksRow;
    if (c.transfer == Transfer::Zmodem) {
        // The Zmodem program starts on a cleared screen.
        EXPECT_TRUE(blank(*atCommand)) << screenDump(*atCommand);
        EXPECT_EQ(atCommand->row, 1);
        EXPECT_EQ(atCommand->column, 1);
        thanksRow = 3;
    } else {
        // Ymodem and Puma start with the menu and the key prompt still shown.
        EXPECT_EQ(atCommand->rowText(menuRow), padded(menuLine)) << screenDump(*atCommand);
        EXPECT_EQ(atCommand->rowText(menuRow + 1), padded(std::string(prompt) + c.replies.back()));
        EXPECT_EQ(atCommand->rowText(keyPromptRow), padded(text.keyPrompt));
        EXPECT_EQ(atCommand->at(keyPromptRow, 20).attribute, yellow);
        if (c.replies.size() == 1) {
            EXPECT_EQ(atCommand->rowText(callerRow), padded(callerLine));
        }
        EXPECT_TRUE(blank(*atCommand, keyPromptRow + 1));
        EXPECT_EQ(atCommand->row, keyPromptRow + 1);
        EXPECT_EQ(atCommand->column, 1);
        thanksRow = keyPromptRow + 3;
    }
    EXPECT_TRUE(atCommand->cursorVisible) << "the command got a hidden cursor";

    // After the command: two empty lines, then the thanks in yellow, before the final clear;
    // the line end after it may have scrolled it up a row by the time the frame goes.
    bool thanked = false;
    for (const Snapshot& snapshot : snapshots) {
        if (snapshot.logIndex < handedOver[0]) continue;
        int row = thanksRow;
        if (snapshot.screen.rowText(row) != padded(text.thanks) && row >= windowLastRow - 1) --row;
        if (snapshot.screen.rowText(row) != padded(text.thanks)) continue;
        thanked = true;
        EXPECT_EQ(snapshot.screen.at(row, 1).attribute, yellow);
        EXPECT_TRUE(blank(snapshot.screen, row - 2, row - 1));
        break;
    }
    EXPECT_TRUE(thanked) << "no \"" << text.thanks << "\" on row " << thanksRow << " after the transfer";
}

INSTANTIATE_TEST_SUITE_P(ProtocolMenuReplies, ProtocolMenuRun, ::testing::ValuesIn(menuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// How the transfer program ended, as the interpreter reports it.
enum class ProgramEnd { Exit0, Exit1, Missing, Killed, InterpreterNotStarted };

struct ClosingCase {
    const char* name;
    Transfer transfer;
    ProgramEnd end;
};

void PrintTo(const ClosingCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const ClosingCase closingCases[] = {
    {"ZmodemExit0",   Transfer::Zmodem, ProgramEnd::Exit0},
    {"ZmodemExit1",   Transfer::Zmodem, ProgramEnd::Exit1},
    {"ZmodemMissing", Transfer::Zmodem, ProgramEnd::Missing},
    {"ZmodemKilled",  Transfer::Zmodem, ProgramEnd::Killed},
    {"YmodemExit0",   Transfer::Ymodem, ProgramEnd::Exit0},
    {"YmodemExit1",   Transfer::Ymodem, ProgramEnd::Exit1},
    {"YmodemMissing", Transfer::Ymodem, ProgramEnd::Missing},
    {"YmodemKilled",  Transfer::Ymodem, ProgramEnd::Killed},
    {"PumaExit0",     Transfer::Puma,   ProgramEnd::Exit0},
    {"PumaExit1",     Transfer::Puma,   ProgramEnd::Exit1},
    {"PumaMissing",   Transfer::Puma,   ProgramEnd::Missing},
    {"PumaKilled",    Transfer::Puma,   ProgramEnd::Killed},
};
// clang-format on

constexpr std::string_view downloadFailed = "Download failed.  Please try again later.";

class ClosingLineRun : public MenuRun<ClosingCase> {
  protected:
    // dsz and puma as shell scripts that end the given way (killed: the
    // interpreter with them), run by /bin/sh
    // with nothing else on PATH; a missing one makes the shell exit 127.
    void installPrograms(ProgramEnd end) {
        const fs::path bin = scratch.path() / "bin";
        fs::create_directories(bin);
        const char* body = end == ProgramEnd::Exit1    ? "exit 1\n"
                           : end == ProgramEnd::Killed ? "kill -KILL $PPID $$\n"
                                                       : "exit 0\n";
        if (end != ProgramEnd::Missing) {
            for (const char* name : {"dsz", "puma"}) {
                scratch.write("bin/" + std::string(name), std::string("#!/bin/sh\n") + body);
                fs::permissions(bin / name, fs::perms::owner_all);
            }
        }
        environment.set("PATH", bin.string());
        environment.set("COMSPEC",
                        end == ProgramEnd::InterpreterNotStarted ? (bin / "no-such-shell").string() : "/bin/sh");
    }

    static const char* replyOf(Transfer transfer) {
        return transfer == Transfer::Zmodem ? "z" : transfer == Transfer::Ymodem ? "y" : "p";
    }

    // The row of the closing line: below the cleared screen's two empty lines for
    // Zmodem, below the key prompt for the others, where the line end after it
    // scrolls the window by a row.
    static int closingRow(Transfer transfer) { return transfer == Transfer::Zmodem ? 3 : menuRowOfPass(0) + 5; }

    // The closing line as it was first shown after the command, before the final clear.
    std::optional<TerminalScreen> afterCommand(Transfer transfer) const {
        const std::vector<std::size_t> handedOver = suspends();
        if (handedOver.size() != 1) return std::nullopt;
        for (const Snapshot& snapshot : snapshots) {
            if (snapshot.logIndex < handedOver[0]) continue;
            if (snapshot.screen.rowText(closingRow(transfer)).starts_with("Download")) return snapshot.screen;
        }
        return std::nullopt;
    }
};

TEST_P(ClosingLineRun, ClosingLineTellsWhetherTheTransferSucceeded) {
    const ClosingCase& c = GetParam();
    installPrograms(c.end);
    runMenu({replyOf(c.transfer)});
    if (HasFatalFailure()) return;

    std::optional<TerminalScreen> shown = afterCommand(c.transfer);
    ASSERT_TRUE(shown) << "no closing line after the command\n" << screenDump(session.terminal.screen);
    const int row = closingRow(c.transfer);
    const std::string_view expected = c.end == ProgramEnd::Exit0 ? textOf(c.transfer).thanks : downloadFailed;
    EXPECT_EQ(shown->rowText(row), padded(expected)) << screenDump(*shown);
    EXPECT_EQ(shown->at(row, 1).attribute, yellow);
    EXPECT_TRUE(blank(*shown, row - 2, row - 1));
    EXPECT_TRUE(blank(session.terminal.screen)) << "the menu returned without clearing the screen";
}

INSTANTIATE_TEST_SUITE_P(ClosingLines, ClosingLineRun, ::testing::ValuesIn(closingCases),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) {
                             return std::string(info.param.name);
                         });

// One run of the menu on a console of its own, outside the test's fixture.
class ClosingLineProbe : public ClosingLineRun {
  public:
    void TestBody() override {}
    // The error that the run raised, with nothing of the closing line shown.
    std::optional<RunTimeError> runFailing(Transfer transfer) {
        SetUp();
        installPrograms(ProgramEnd::InterpreterNotStarted);
        std::optional<RunTimeError> raised;
        try {
            runMenu({replyOf(transfer)});
        } catch (const RunTimeError& error) {
            raised = error;
        }
        for (const Snapshot& snapshot : snapshots) {
            EXPECT_FALSE(showsText(snapshot.screen, "Download")) << screenDump(snapshot.screen);
        }
        return raised;
    }
};

// An interpreter that cannot be started is error 5, at a place of each
// transfer's own, and no closing line is shown.
TEST(ClosingLine, InterpreterThatCannotStartIs5AtEachTransfersOwnPlace) {
    std::vector<StatementPlace> places;
    for (Transfer transfer : {Transfer::Zmodem, Transfer::Ymodem, Transfer::Puma}) {
        SCOPED_TRACE(static_cast<int>(transfer));
        ClosingLineProbe probe;
        std::optional<RunTimeError> raised = probe.runFailing(transfer);
        ASSERT_TRUE(raised) << "no error raised";
        EXPECT_EQ(raised->number, 5);
        places.push_back(raised->place);
    }
    EXPECT_NE(places[0], places[1]);
    EXPECT_NE(places[0], places[2]);
    EXPECT_NE(places[1], places[2]);
}

}  // namespace
}  // namespace qgate
