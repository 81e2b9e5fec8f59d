// qgate-call end to end: the test plays the user's terminal, qgate-call runs the
// real door on a pty of its own, receives the SysOp's files with lrzsz's rz (by
// itself on the Zmodem start) or rb (on the hot key), and hangs up with SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

// The door's directory with its two files and the files the list names, the
// downloads directory, and qgate-call's launch between them.
class Call {
  public:
    Call() : files_(transferFiles()) {
        sysop_.writeFile("send.lst", fileList(shelveFiles(sysop_.path() / "files", files_)));
        sysop_.writeFile("QGATE.CFG", transferConfig((sysop_.path() / "send.lst").string(), "1"));
        sysop_.writeFile("DOOR.SYS", transferDropFile("38400"));
    }

    fs::path downloads() const { return user_.path() / "downloads"; }

    LaunchOptions launch() const {
        LaunchOptions options = doorLaunch(user_.path(), Charset::Utf8);
        options.program = QGATE_CALL_BINARY;
        options.arguments = {sysop_.path().string(), "-d", downloads().string()};
        options.environmentAdditions["PATH"] = pathWithContrib();
        return options;
    }

    // Each listed file is in the downloads directory with the same bytes, and nothing else.
    void expectFilesArrived() const { e2e::expectFilesArrived(downloads(), files_); }

    const std::vector<SentFile>& files() const { return files_; }

  private:
    TempDirectory sysop_;
    TempDirectory user_;
    std::vector<SentFile> files_;
};

// The door's process: qgate-call's one child while the call lasts.
pid_t doorOf(pid_t call) {
    std::ifstream children("/proc/" + std::to_string(call) + "/task/" + std::to_string(call) + "/children");
    pid_t door = -1;
    children >> door;
    return door;
}

// After the call: exit status 0, the door's end and the arrivals reported, the terminal as it was.
void expectCallEnd(CallerTerminal& terminal, const Call& call) {
    const auto status = terminal.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("The door ended with exit status 0.")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("3 files arrived in " + call.downloads().string() + ":"))
        << terminal.screenDump();
    for (const SentFile& file : call.files()) {
        EXPECT_TRUE(terminal.screenContains(std::to_string(file.content.size()) + " bytes")) << file.name;
    }
    EXPECT_TRUE(terminal.modesRestored());
}

// How a download begins: by itself on the Zmodem start, or by Ctrl+] y once the
// door's Ymodem sender runs, as a caller starts a Ymodem receive by hand.
struct DownloadCase {
    const char* name;
    std::string reply;
    std::string keyPrompt;
    std::string hotKey;  // empty: none
    std::string progress;
};

// clang-format off
const DownloadCase downloadCases[] = {
    {"ZmodemStartsByItself", "z\r", "Press any key when ready for Zmodem download", "",       " Zmodem download "},
    {"YmodemOnTheHotKey",    "y\r", "Press any key when ready for Ymodem download", "\x1Dy", " Ymodem download "},
};
// clang-format on

void PrintTo(const DownloadCase& download, std::ostream* out) { *out << download.name; }

class QgateCallDownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(QgateCallDownloadTest, TheFilesArriveByteForByte) {
    const DownloadCase& download = GetParam();
    Call call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch()));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys(download.reply);
    ASSERT_TRUE(terminal.waitForScreenText(download.keyPrompt));
    const std::size_t keyOffset = terminal.rawOutput().size();
    terminal.sendKeys(" ");
    if (!download.hotKey.empty()) {
        // The door has handed its terminal over (autowrap back on) and its sender runs.
        ASSERT_TRUE(terminal.waitForOutput("\x1B[?7h", keyOffset));
        const pid_t door = doorOf(terminal.pid());
        ASSERT_TRUE(terminal.waitUntil([&] { return hasChildren(door); }, "the door's transfer program"));
        terminal.sendKeys(download.hotKey);
    }
    ASSERT_TRUE(terminal.waitForOutput("Download Successful.", keyOffset, std::chrono::seconds(30)))
        << "still running:" << describe(processesOf(doorOf(terminal.pid())));
    const std::string& output = terminal.rawOutput();
    EXPECT_NE(output.find(download.progress, keyOffset), std::string::npos) << "no progress line";
    // The sender's Zmodem frames went to the receiver, not to the terminal.
    EXPECT_EQ(output.find("**\x18"
                          "B0",
                          keyOffset),
              std::string::npos);
    expectCallEnd(terminal, call);
    call.expectFilesArrived();
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallDownloadTest, ::testing::ValuesIn(downloadCases),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) {
                             return std::string(info.param.name);
                         });

enum class HangUpBy { HotKey, QuitKey, TerminalGone };

struct HangUpCase {
    const char* name;
    HangUpBy by;
    bool duringTransfer;  // the door's transfer program is running, waiting for a receiver
};

// clang-format off
const HangUpCase hangUpCases[] = {
    {"HotKeyAtTheWelcome",      HangUpBy::HotKey,       false},
    {"HotKeyDuringTransfer",    HangUpBy::HotKey,       true},
    {"QuitKeyAtTheWelcome",     HangUpBy::QuitKey,      false},
    {"TerminalGoneDuringTransfer", HangUpBy::TerminalGone, true},
};
// clang-format on

void PrintTo(const HangUpCase& hangUp, std::ostream* out) { *out << hangUp.name; }

class QgateCallHangUpTest : public ::testing::TestWithParam<HangUpCase> {};

// The door gets SIGHUP, ends within the second qgate-call gives it before SIGTERM,
// and leaves nothing running; the user's terminal is as it was.
TEST_P(QgateCallHangUpTest, EndsTheDoorWithSighup) {
    const HangUpCase& hangUp = GetParam();
    Call call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch()));
    if (hangUp.duringTransfer) {
        answerUpToMenu(terminal);
        if (HasFatalFailure()) return;
        terminal.sendKeys("y\r");
        ASSERT_TRUE(terminal.waitForScreenText("Press any key when ready for Ymodem download"));
        const std::size_t keyOffset = terminal.rawOutput().size();
        terminal.sendKeys(" ");
        ASSERT_TRUE(terminal.waitForOutput("\x1B[?7h", keyOffset));
    } else {
        ASSERT_TRUE(terminal.waitForScreenText("Hit any key to continue on to the next screen"));
    }
    const pid_t door = doorOf(terminal.pid());
    ASSERT_GT(door, 0);
    if (hangUp.duringTransfer) {
        ASSERT_TRUE(terminal.waitUntil([&] { return hasChildren(door); }, "the door's transfer program"));
    }

    switch (hangUp.by) {
        case HangUpBy::HotKey: terminal.sendKeys("\x1Dh"); break;
        case HangUpBy::QuitKey: terminal.sendKeys("\x1Dq"); break;
        case HangUpBy::TerminalGone: kill(terminal.pid(), SIGHUP); break;
    }
    const auto status = terminal.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    if (hangUp.by != HangUpBy::TerminalGone) {
        EXPECT_EQ(*status, (ExitStatus{false, 0}));
        EXPECT_TRUE(terminal.screenContains("Hung up: the door got SIGHUP; it ended with exit status 0,"))
            << terminal.screenDump();
        EXPECT_TRUE(terminal.modesRestored());
    }
    EXPECT_FALSE(processRunning(door));
    EXPECT_TRUE(processesOf(door).empty()) << "left running:" << describe(processesOf(door));
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallHangUpTest, ::testing::ValuesIn(hangUpCases),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// Ctrl+] ? lists the hot keys on the last row and types nothing to the door,
// which still waits at its first prompt.
TEST(QgateCall, HelpKeyListsTheHotKeys) {
    Call call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch()));
    ASSERT_TRUE(terminal.waitForScreenText("Hit any key to continue on to the next screen"));
    terminal.sendKeys("\x1D?");
    ASSERT_TRUE(terminal.waitUntil([&] { return terminal.rowText(25).find("Ctrl+] then: z Zmodem  y Ymodem") == 1; },
                                   "the hot keys on row 25"));
    EXPECT_TRUE(terminal.screenContains("Hit any key to continue on to the next screen")) << terminal.screenDump();
    EXPECT_FALSE(terminal.screenContains("The Time is:")) << terminal.screenDump();
    terminal.sendKeys("\x1Dh");
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_TRUE(terminal.modesRestored());
}

// The door's Ymodem sender says nothing a terminal could know it by: once the
// door asks for its key, the status line tells how to receive.
TEST(QgateCall, AYmodemDownloadTellsTheHotKey) {
    Call call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch()));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys("y\r");
    ASSERT_TRUE(terminal.waitForScreenText("Press any key when ready for Ymodem download"));
    terminal.sendKeys(" ");
    EXPECT_TRUE(terminal.waitUntil([&] { return terminal.rowText(25).find("Ctrl+] y") != std::string::npos; },
                                   "the Ymodem hint on row 25"));
    terminal.sendKeys("\x1Dh");
    ASSERT_TRUE(terminal.waitForExit(std::chrono::seconds(10)).has_value());
}

// On a window with a row below the door's screen, the hot keys' hint stands
// there while the door draws its screens: drawn again after each erase of the
// whole screen, which takes that row too.
TEST(QgateCall, TheHotKeyHintStandsBelowTheDoorsScreen) {
    Call call;
    LaunchOptions options = call.launch();
    std::string command = "stty rows 26; exec '" + options.program + "'";
    for (const std::string& argument : options.arguments) command += " '" + argument + "'";
    options.program = "/bin/sh";
    options.arguments = {"-c", command};
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    ASSERT_TRUE(terminal.waitForScreenText("Hit any key to continue on to the next screen"));
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForScreenText("The Time is:"));
    const std::string& output = terminal.rawOutput();
    const std::size_t erase = output.rfind("\x1B[2J");
    ASSERT_NE(erase, std::string::npos);
    EXPECT_NE(output.find("\x1B[26;1H\x1B[0;30;47m Ctrl+] ? lists the hot keys.", erase), std::string::npos)
        << testing::PrintToString(output.substr(erase));
    terminal.sendKeys("\x1Dh");
    ASSERT_TRUE(terminal.waitForExit(std::chrono::seconds(10)).has_value());
}

TEST(QgateCall, TooSmallATerminalGetsAClearMessage) {
    Call call;
    LaunchOptions options = call.launch();
    std::string command = "stty cols 70 rows 20; exec '" + options.program + "'";
    for (const std::string& argument : options.arguments) command += " '" + argument + "'";
    options.program = "/bin/sh";
    options.arguments = {"-c", command};
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 1}));
    EXPECT_TRUE(terminal.screenContains("qgate-call: this terminal is 70x20; the door needs 80 columns and 24 rows."))
        << terminal.screenDump();
    EXPECT_FALSE(fs::exists(call.downloads() / "rules.txt"));
    EXPECT_FALSE(fs::exists(call.downloads())) << "a refused call made the downloads directory";
}

// 7007 bytes holding, with sz -e's escaping of control bytes, what looks like
// the sender's ZFIN header in the middle of its data.
std::string fakeFinishFile() {
    using namespace std::string_literals;
    std::string content = randomBytes(3000, 31);
    content +=
        "**\x02"
        "08"s;
    content += std::string(4002 - 5, 'x');
    content +=
        "**\x02"
        "08"s;
    return content;
}

// What the door does beside its script: files it sends, what the downloads
// directory holds before, keys the test types once a text shows.
struct HostileDoor {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> doorFiles;  // name in the door's directory, bytes
    bool symlinkInDownloads = false;                             // downloads/link.txt -> outside/target.txt
    std::string waitFor;                                         // the text to wait for before the keys; empty: none
    std::string keys;  // typed then, or with SIGTERM/SIGINT: the signal sent to qgate-call

    ExitStatus exit;
    std::vector<std::string> shown;                            // on the screen at the end
    std::vector<std::string> notShown;                         // nowhere on the screen
    std::vector<std::string> notSent;                          // nowhere in qgate-call's output
    std::vector<std::pair<std::string, std::string>> arrived;  // name under downloads, bytes
};

// A script notes here, in the door's directory, processes that must be gone at the end.
constexpr const char* notedPids = "noted.pids";

// Its ticks begin once the door's process has ended (a zombie, or gone), so
// that a key or signal after the first tick comes while qgate-call drains.
const std::string afterTheDoorTicker =
    "trap '' HUP TERM; (while read s 2>/dev/null </proc/$$/stat; do case $s in *') Z '*) break;; esac; sleep 0.01; "
    "done; "
    "while :; do echo tick; sleep 0.01; done) & exit 0";

const std::string tickerDoor = "trap '' HUP TERM; (while :; do echo tick; sleep 0.05; done) & sleep 0.2; exit 0";

// clang-format off
const HostileDoor hostileDoors[] = {
    {"ChildWritesOnAfterTheDoorEnds", tickerDoor, {}, false, "", "",
     {false, 0}, {"The door ended with exit status 0.", "the door left: "}, {}, {}, {}},
    {"QuitKeyWhileAChildWritesOn", afterTheDoorTicker, {},
     false, "tick", "\x1Dq",
     {false, 0}, {"The door ended with exit status 0.", "the door left: "}, {}, {}, {}},
    {"SigtermWhileAChildWritesOn", afterTheDoorTicker, {},
     false, "tick", "SIGTERM",
     {false, 0}, {"The door ended with exit status 0.", "the door left: "}, {}, {}, {}},
    {"SigintWhileTheDoorRuns", "trap '' HUP; echo ready; while :; do sleep 1; done", {}, false, "ready", "SIGINT",
     {false, 128 + SIGTERM}, {"Hung up: the door got SIGHUP and then SIGTERM"}, {}, {}, {}},
    {"DoorIgnoresSighup", "trap '' HUP; echo ready; while :; do sleep 1; done", {}, false, "ready", "\x1Dh",
     {false, 128 + SIGTERM}, {"Hung up: the door got SIGHUP and then SIGTERM"}, {}, {}, {}},
    {"ClipboardAndTitleAreDropped",
     "printf 'a\\033]52;c;c2VjcmV0\\007b\\033]2;title\\033\\\\c\\033]0;x'; sleep 0.2; printf ';y\\007d\\033]1;z\\007e\\r\\n'",
     {}, false, "", "",
     {false, 0}, {"abcde"}, {}, {"]52;", "]2;", "]0;", "]1;", "title"}, {}},
    {"FakeFinishInTheData", "sz -e fake.bin 2>/dev/null; printf 'OK bye\\r\\n'", {{"fake.bin", fakeFinishFile()}},
     false, "", "",
     {false, 0}, {"1 file arrived in", "fake.bin", "7007 bytes", "OK bye"}, {"failed", "partial"}, {}, {{"fake.bin", fakeFinishFile()}}},
    {"TextAfterTheTransferStartsWithO", "sz small.txt 2>/dev/null; printf 'OK bye\\r\\n'", {{"small.txt", "hello\n"}},
     false, "", "",
     {false, 0}, {"OK bye", "1 file arrived in"}, {}, {}, {{"small.txt", "hello\n"}}},
    {"TextAfterTheTransferStartsWithD", "sz small.txt 2>/dev/null; printf 'done 0\\r\\n'", {{"small.txt", "hello\n"}},
     false, "", "",
     {false, 0}, {"done 0", "1 file arrived in"}, {}, {}, {{"small.txt", "hello\n"}}},
    {"TextAfterTheTransferStartsWithDigits", "sz small.txt 2>/dev/null; printf '0123 files\\r\\n'", {{"small.txt", "hello\n"}},
     false, "", "",
     {false, 0}, {"0123 files", "1 file arrived in"}, {}, {}, {{"small.txt", "hello\n"}}},
    {"FileInASubfolder", "sz -f sub/inner.txt 2>/dev/null; echo sent", {{"sub/inner.txt", "inner\n"}}, false, "", "",
     {false, 0}, {"1 file arrived in", "sub/inner.txt", "6 bytes"}, {"No file arrived"}, {}, {{"sub/inner.txt", "inner\n"}}},
    {"NameOutsideTheDownloadsIsRefused", "mkdir -p deep && cd deep && sz -f ../x.txt 2>/dev/null; echo done",
     {{"x.txt", "evil\n"}}, false, "", "",
     {false, 1}, {"done", "../x.txt", "did not arrive", "download failed"}, {}, {}, {}},
    {"SymlinkInTheDownloads", "sz link.txt 2>/dev/null; echo sent", {{"link.txt", "overwritten\n"}}, true, "", "",
     {false, 1}, {"link.txt", "is a symbolic link"}, {}, {}, {}},
    // What the door left is ended in turn; every process ended is named, not
    // only those that needed the last signal.
    {"EveryLeftoverEndedIsNamed",
     "set -m; (exec sleep 30) & (trap '' HUP; exec sleep 31) & (trap '' HUP TERM; exec sleep 32) & sleep 0.2; exit 0", {}, false, "", "",
     {false, 0}, {"Ended 3 processes the door left: ", "(SIGHUP, SIGTERM, SIGKILL)."}, {}, {}, {}},
    {"LeftoverInAGroupOfItsOwn", "set -m; (trap '' HUP; exec sleep 30) & sleep 0.2; exit 0", {}, false, "", "",
     {false, 0}, {"Ended 1 process the door left: ", " sleep (SIGHUP, SIGTERM)."}, {}, {}, {}},
    {"LeftoverThatOnlySigkillEnds", "(trap '' HUP TERM; exec sleep 30) & sleep 0.2; exit 0", {}, false, "", "",
     {false, 0}, {"Ended 1 process the door left: ", " sleep (SIGHUP, SIGTERM, SIGKILL)."}, {}, {}, {}},
    // A child that left the door's session still holds the pty: it is the
    // door's, as it descends from it.
    {"LeftoverThatLeftTheSession", "setsid sh -c 'echo $$ >>noted.pids; exec sleep 30' & sleep 0.2; exit 0", {}, false, "", "",
     {false, 0}, {"Ended 1 process the door left: ", " sleep (SIGHUP)."}, {}, {}, {}},
    // The call ends when the transfer does: the files are in, the download is no failure.
    {"DoorThatIsTheSender", "exec sz small.txt 2>/dev/null", {{"small.txt", "hello\n"}}, false, "", "",
     {false, 0}, {"1 file arrived in", "small.txt", "6 bytes"}, {"failed", "status 141"}, {}, {{"small.txt", "hello\n"}}},
    // sz's "rz" for a shell at the other end is not shown.
    {"NoRzStarterOnTheScreen", "sz small.txt 2>/dev/null; echo sent", {{"small.txt", "hello\n"}}, false, "", "",
     {false, 0}, {"sent", "1 file arrived in"}, {}, {"rz\r"}, {{"small.txt", "hello\n"}}},
    {"DoorGetsTheScreenSize", "stty size; exit 0", {}, false, "", "",
     {false, 0}, {"25 80"}, {}, {}, {}},
};
// clang-format on

void PrintTo(const HostileDoor& door, std::ostream* out) { *out << door.name; }

class QgateCallHostileDoorTest : public ::testing::TestWithParam<HostileDoor> {};

// Each door: qgate-call ends (soon after the door, its wait is bounded), the
// report is true, what the door printed reaches the user, nothing outside the
// downloads directory changes, and the terminal's modes are put back.
TEST_P(QgateCallHostileDoorTest, EndsWithATrueReport) {
    const HostileDoor& door = GetParam();
    ScriptedDoorCall call;
    for (const auto& [name, content] : door.doorFiles) writeBytes(call.doorDirectory() / name, content);
    const std::string precious = "the SysOp's own file\n";
    writeBytes(call.outside() / "target.txt", precious);
    if (door.symlinkInDownloads) {
        fs::create_directories(call.downloads());
        fs::create_symlink(call.outside() / "target.txt", call.downloads() / "link.txt");
    }
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch(door.script)));
    if (!door.waitFor.empty()) {
        ASSERT_TRUE(terminal.waitForScreenText(door.waitFor));
        if (door.keys == "SIGTERM" || door.keys == "SIGINT") {
            kill(terminal.pid(), door.keys == "SIGTERM" ? SIGTERM : SIGINT);
        } else {
            terminal.sendKeys(door.keys);
        }
    }
    const pid_t doorPid = doorOf(terminal.pid());
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running:" << describe(processesOf(doorPid));
    EXPECT_EQ(*status, door.exit) << terminal.screenDump();
    for (const std::string& text : door.shown) {
        EXPECT_TRUE(terminal.screenContains(text)) << text << terminal.screenDump();
    }
    for (const std::string& text : door.notShown) {
        EXPECT_FALSE(terminal.screenContains(text)) << text << terminal.screenDump();
    }
    for (const std::string& bytes : door.notSent) {
        EXPECT_EQ(terminal.rawOutput().find(bytes), std::string::npos) << bytes;
    }
    if (doorPid > 0) {
        EXPECT_TRUE(processesOf(doorPid).empty()) << "left running:" << describe(processesOf(doorPid));
    }
    EXPECT_EQ(fileBytes(call.outside() / "target.txt"), precious);
    if (door.symlinkInDownloads) {
        EXPECT_TRUE(fs::is_symlink(call.downloads() / "link.txt"));
    }
    std::ifstream pids(call.doorDirectory() / notedPids);
    for (pid_t pid = 0; pids >> pid;) EXPECT_FALSE(processRunning(pid)) << pid << " still runs";
    for (const auto& [name, content] : door.arrived) {
        EXPECT_TRUE(fs::is_regular_file(call.downloads() / name)) << name;
        EXPECT_TRUE(fileBytes(call.downloads() / name) == content) << name << " arrived with other bytes";
    }
    EXPECT_EQ(terminal.rawOutput().find("**\x18"
                                        "B0"),
              std::string::npos)
        << "Zmodem frames reached the terminal";
    EXPECT_TRUE(terminal.modesRestored());
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallHostileDoorTest, ::testing::ValuesIn(hostileDoors),
                         [](const ::testing::TestParamInfo<HostileDoor>& info) {
                             return std::string(info.param.name);
                         });

// A door on a terminal of 80x24 gets a screen of 24 rows.
TEST(QgateCall, DoorGetsTwentyFourRowsOnAnEightyByTwentyFourTerminal) {
    ScriptedDoorCall call;
    LaunchOptions options = call.launch("stty size; exit 0");
    std::string command = "stty rows 24 cols 80; exec '" + options.program + "'";
    for (const std::string& argument : options.arguments) command += " '" + argument + "'";
    options.program = "/bin/sh";
    options.arguments = {"-c", command};
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("24 80")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("The door ended with exit status 0.")) << terminal.screenDump();
}

// The row of the screen that holds the text, or 0.
int rowHolding(const CallerTerminal& terminal, const std::string& text) {
    for (int row = 1; row <= screenRows; ++row) {
        if (terminal.rowText(row).find(text) != std::string::npos) return row;
    }
    return 0;
}

// In a PID namespace of its own, where the test can choose the next pid: the
// door ends while a child that left its session holds the pty, and a job that
// is none of the door's starts with the next pid after the door's end, which
// is the door's own once the door's pid is free. qgate-call ends the door's
// child, and names it, but neither signals nor names the job.
TEST(QgateCall, AJobGivenTheDoorsOldPidIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
    ScriptedDoorCall call;
    writeBytes(call.doorDirectory() / "door.sh",
               "echo $$ >door.pid; setsid sh -c 'echo $$ >escaped.pid; exec sleep 30' & sleep 0.2; exit 0\n");
    const std::string directory = call.doorDirectory().string();
    const std::string namespaceScript =
        "cd '" + directory +
        "' || exit 9\n"
        // A job in the background reads /dev/null unless told otherwise.
        "exec 3<&0\n"
        "'" QGATE_CALL_BINARY "' . -d '" +
        call.downloads().string() +
        "' -- /bin/sh door.sh <&3 &\n"
        "caller=$!\n"
        "until [ -s door.pid ] && [ -s escaped.pid ] || ! kill -0 $caller; do sleep 0.01; done\n"
        "read door <door.pid || exit 8\n"
        // Until the door has ended: gone, or a zombie not yet reaped.
        "while read stat 2>/dev/null </proc/$door/stat; do case $stat in *') Z '*) break;; esac; sleep 0.01; done\n"
        "echo $((door - 1)) >/proc/sys/kernel/ns_last_pid\n"
        "setsid sh -c 'sleep 30 & sleep 30; wait' &\n"
        "job=$!\n"
        "wait $caller\n"
        "echo \"door $door job $job\"\n"
        "if kill -0 $job 2>/dev/null; then echo 'the job runs on'; else echo 'the job has gone'; fi\n"
        "kill -9 $job\n";
    LaunchOptions options = call.launch("");
    options.program = "/usr/bin/unshare";
    options.arguments = {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", namespaceScript};
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    const auto status = terminal.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << terminal.screenDump();
    if (terminal.screenContains("unshare: ")) GTEST_SKIP() << "no PID namespace here:" << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("the job runs on")) << terminal.screenDump();
    const int reportRow = rowHolding(terminal, "the door left: ");
    ASSERT_GT(reportRow, 0) << "the door's child is not named:" << terminal.screenDump();
    std::ifstream escapedFile(call.doorDirectory() / "escaped.pid");
    pid_t escaped = 0;
    escapedFile >> escaped;
    const std::string report = terminal.rowText(reportRow);
    EXPECT_NE(report.find(" " + std::to_string(escaped) + " sleep"), std::string::npos) << terminal.screenDump();
    const int jobRow = rowHolding(terminal, "job ");
    ASSERT_GT(jobRow, 0) << terminal.screenDump();
    std::istringstream line(terminal.rowText(jobRow));
    std::string word;
    pid_t doorPid = 0, job = 0;
    line >> word >> doorPid >> word >> job;
    ASSERT_GT(job, 0) << terminal.screenDump();
    EXPECT_EQ(report.find(" " + std::to_string(job) + " "), std::string::npos) << "the job was named:" << report;
    EXPECT_EQ(report.find(" " + std::to_string(doorPid) + " "), std::string::npos)
        << "the door's old pid was named:" << report;
}

// The report goes below a scroll region the door left, not inside it: the
// region is reset, the cursor stays where the door left it.
TEST(QgateCall, ReportIsNotHeldInTheDoorsScrollRegion) {
    ScriptedDoorCall call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch("printf '\\033[2J\\033[5;10r\\033[10;1H'; exit 0")));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(terminal.rowText(10).find("The door ended with exit status 0."), 0u) << terminal.screenDump();
    EXPECT_EQ(terminal.rowText(11).find("No file arrived"), 0u) << terminal.screenDump();
}

// Every mode a door can set is put back at the end, also after the door was
// killed: the bytes qgate-call writes after the door's last ones reset each.
TEST(QgateCall, EveryModeTheDoorSetIsResetAfterItDies) {
    ScriptedDoorCall call;
    CallerTerminal terminal;
    const std::string modes =
        "\\033[?1049h\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1006h\\033[?2004h\\033[>1u\\033[>5u"
        "\\033[5;10r\\033(0\\033)0\\016\\033[?25l\\033[?7l\\033[1;31mMODES-SET";
    ASSERT_TRUE(terminal.start(call.launch("printf '" + modes + "'; kill -9 $$")));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 128 + SIGKILL}));
    const std::string& output = terminal.rawOutput();
    const std::size_t doorEnd = output.find("MODES-SET");
    ASSERT_NE(doorEnd, std::string::npos);
    const std::string after = output.substr(doorEnd);
    for (const char* reset :
         {"\x1B[<2u", "\x1B[?1049l", "\x1B[?1000l", "\x1B[?1002l", "\x1B[?1003l", "\x1B[?1006l", "\x1B[?2004l",
          "\x1B[r", "\x1B(B", "\x1B)B", "\x0F", "\x1B[?25h", "\x1B[?7h", "\x1B[0m"}) {
        EXPECT_NE(after.find(reset), std::string::npos) << "not reset: " << testing::PrintToString(std::string(reset));
    }
    EXPECT_LT(after.find("\x1B[<2u"), after.find("\x1B[?1049l"))
        << "kitty's flags are popped on the screen they were pushed on";
    EXPECT_TRUE(terminal.screenContains("The door was ended by SIGKILL")) << terminal.screenDump();
    EXPECT_TRUE(terminal.modesRestored());
}

// A sender that announces 7007 bytes, sends the first 1024 and is gone: the
// file is kept, reported cut short, and the download is a failure.
TEST(QgateCall, ADownloadCutShortIsReportedSo) {
    ScriptedDoorCall call;
    using namespace std::string_literals;
    const std::string offer = "rz\r" + senderHexHeader(0) + senderHexHeader(4) +
                              senderSubpacket(
                                  "short.bin\0"
                                  "7007 0 100644 0 1 7007\0"s,
                                  'k');
    const std::string first = randomBytes(1024, 41);
    const std::string data = senderHexHeader(10) + senderSubpacket(first, 'i');
    writeBytes(call.doorDirectory() / "offer.bin", offer);
    writeBytes(call.doorDirectory() / "data.bin", data);
    CallerTerminal terminal;
    ASSERT_TRUE(
        terminal.start(call.launch("stty raw -echo; cat offer.bin; sleep 0.3; cat data.bin; sleep 0.3; exit 0")));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 1})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("short.bin        1024 of 7007 bytes, cut short")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("Zmodem download failed")) << terminal.screenDump();
    EXPECT_TRUE(fileBytes(call.downloads() / "short.bin") == first);
    EXPECT_TRUE(terminal.modesRestored());
}

// A sender that offers a file and then freezes: after the transfer timeout
// with nothing from the door the download is ended and said so; the call
// goes on until the caller hangs up.
TEST(QgateCall, AFrozenSenderEndsTheDownloadAfterTheTimeout) {
    ScriptedDoorCall call;
    using namespace std::string_literals;
    const std::string offer = "rz\r" + senderHexHeader(0) + senderHexHeader(4) +
                              senderSubpacket(
                                  "frozen.bin\0"
                                  "7007 0 100644 0 1 7007\0"s,
                                  'k');
    writeBytes(call.doorDirectory() / "offer.bin", offer);
    LaunchOptions options = call.launch("stty raw -echo; cat offer.bin; exec sleep 60");
    options.arguments.insert(options.arguments.begin(), {"-t", "2"});
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    ASSERT_TRUE(terminal.waitForOutput(" Zmodem download ", 0));
    ASSERT_TRUE(terminal.waitUntil([&] { return terminal.screenContains("sent nothing for 2 s"); },
                                   "the timeout's word", std::chrono::seconds(10)));
    EXPECT_TRUE(terminal.running()) << "the call goes on";
    terminal.sendKeys("\x1Dh");
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->code, 0) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("Zmodem download failed")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("frozen.bin")) << terminal.screenDump();
}

// A window with a row below the door's screen shows the status line there;
// once it shrinks to the door's 25 rows the line is neither drawn nor erased
// over the door's last row.
TEST(QgateCall, StatusLineKeepsOffTheDoorsLastRowAfterAShrink) {
    ScriptedDoorCall call;
    LaunchOptions options = call.launch("echo ready; while :; do sleep 1; done");
    std::string command = "stty rows 30; exec '" + options.program + "'";
    for (const std::string& argument : options.arguments) command += " '" + argument + "'";
    options.program = "/bin/sh";
    options.arguments = {"-c", command};
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    ASSERT_TRUE(terminal.waitForScreenText("ready"));
    terminal.sendKeys("\x1D?");
    ASSERT_TRUE(terminal.waitForOutput("\x1B[26;1H\x1B[0;30;47m Ctrl+]", 0));
    const std::size_t shrunk = terminal.rawOutput().size();
    terminal.resize(25, 80);
    terminal.sendKeys("\x1Dz");  // a download, and its progress line
    terminal.sendKeys(
        "\x1D"
        "c");
    terminal.sendKeys("\x1Dh");
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    const std::string after = terminal.rawOutput().substr(shrunk);
    EXPECT_EQ(after.find("\x1B[25;1H"), std::string::npos) << testing::PrintToString(after);
    EXPECT_TRUE(terminal.screenContains("ready")) << terminal.screenDump();
}

}  // namespace
}  // namespace qgate::e2e
