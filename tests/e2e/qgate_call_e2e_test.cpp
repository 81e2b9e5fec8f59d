// qgate-call end to end: the test plays the user's terminal, qgate-call runs the
// real door on a pty of its own, receives the SysOp's files with lrzsz's rz (by
// itself on the Zmodem start) or rb (on the hot key), and hangs up with SIGHUP.
#include <signal.h>

#include <filesystem>
#include <fstream>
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
  EXPECT_TRUE(terminal.screenContains("3 files arrived in " + call.downloads().string() + ":")) << terminal.screenDump();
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
  EXPECT_EQ(output.find("**\x18" "B0", keyOffset), std::string::npos);
  expectCallEnd(terminal, call);
  call.expectFilesArrived();
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallDownloadTest, ::testing::ValuesIn(downloadCases),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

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
  EXPECT_TRUE(terminal.screenContains("qgate-call: this terminal is 70x20; the door needs 80 columns and 25 rows."))
      << terminal.screenDump();
  EXPECT_FALSE(fs::exists(call.downloads() / "rules.txt"));
}

}  // namespace
}  // namespace qgate::e2e
