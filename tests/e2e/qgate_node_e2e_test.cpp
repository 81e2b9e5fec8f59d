// The door started by contrib/qgate-node as a BBS's command line starts it: the
// drop file as the BBS names it (WWIV's lower-case door.sys) in a node directory,
// the configuration elsewhere, a PATH without the adapter's directory, and the
// start directory another one. The caller gets the whole job.
#include <filesystem>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

const std::filesystem::path script = std::filesystem::path(QGATE_SOURCE_DIR) / "contrib" / "qgate-node";

const std::string zmodemThanks = "Download Successful.  Thank you for your cooperation.";

// The SysOp's door directory (QGATE.CFG, the list, the files), a node directory
// holding only door.sys, the caller's downloads.
class NodeRun {
  public:
    NodeRun() : files_(transferFiles()) {
        door_.writeFile("send.lst", fileList(shelveFiles(door_.path() / "files", files_)));
        door_.writeFile("QGATE.CFG", transferConfig((door_.path() / "send.lst").string(), "1"));
        node_.writeFile("door.sys", transferDropFile("38400"));
    }

    LaunchOptions launch(Charset charset) const {
        LaunchOptions options = doorLaunch(start_.path(), charset);
        options.program = script.string();
        options.arguments = {(node_.path() / "door.sys").string(), (door_.path() / "QGATE.CFG").string()};
        options.environmentAdditions["PATH"] = "/usr/bin:/bin";
        options.environmentAdditions["QGATE_DOOR"] = QGATE_BINARY;
        return options;
    }

    const TempDirectory& node() const { return node_; }
    const TempDirectory& caller() const { return caller_; }
    const std::vector<SentFile>& files() const { return files_; }

  private:
    TempDirectory door_;
    TempDirectory node_;
    TempDirectory start_;
    TempDirectory caller_;
    std::vector<SentFile> files_;
};

class QgateNodeDoorTest : public ::testing::TestWithParam<Charset> {};

TEST_P(QgateNodeDoorTest, ZmodemDownloadArrivesAndTheDoorEnds) {
    NodeRun run;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(run.launch(GetParam())));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys("z\r");
    ASSERT_TRUE(terminal.waitForScreenText("Press any key when ready for Zmodem download"));
    const std::size_t keyOffset = terminal.rawOutput().size();
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForOutput("\x1B[?7h", keyOffset));
    const auto received = terminal.runReceiver({"rz", "-y"}, run.caller().path(), run.caller().path() / "receiver.log");
    ASSERT_TRUE(received.has_value());
    expectFilesArrived(run.caller().path(), run.files(), "receiver.log");
    ASSERT_TRUE(terminal.waitForOutput(zmodemThanks, keyOffset)) << run.caller().readFile("receiver.log").value_or("");
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_TRUE(std::filesystem::is_symlink(run.node().path() / "DOOR.SYS"));
    EXPECT_TRUE(std::filesystem::is_symlink(run.node().path() / "QGATE.CFG"));
}

// The script is the door's own process: the BBS's SIGHUP at the menu ends it,
// and nothing of it is left.
TEST_P(QgateNodeDoorTest, HangUpAtTheMenuLeavesNoProcess) {
    NodeRun run;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(run.launch(GetParam())));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    const pid_t door = terminal.pid();
    ASSERT_EQ(::kill(door, SIGHUP), 0);
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_EQ(describe(processesOf(door)), describe({}));
}

INSTANTIATE_TEST_SUITE_P(Node, QgateNodeDoorTest, ::testing::Values(Charset::Utf8, Charset::Cp437),
                         [](const auto& info) { return info.param == Charset::Utf8 ? "Utf8" : "Cp437"; });

}  // namespace
}  // namespace qgate::e2e
