// qgate-call tells the SysOp why a call went wrong: the door's error report
// and a failed download stay on the last screen, what `qgate --check` finds is
// said below them, and the exit status is not 0.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

// The screen's rows that hold the text, in order.
std::vector<int> rowsHolding(const CallerTerminal& terminal, const std::string& text) {
    std::vector<int> rows;
    for (int row = 1; row <= screenRows; ++row) {
        if (terminal.rowText(row).find(text) != std::string::npos) rows.push_back(row);
    }
    return rows;
}

// The door takes only a key pressed after the short pause before its wait.
void pressAKeyAfterThePause(CallerTerminal& terminal) {
    const auto pressAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    terminal.waitUntil([&] { return std::chrono::steady_clock::now() >= pressAt; }, "the pause");
    terminal.sendKeys(" ");
}

class Node {
  public:
    LaunchOptions launch(const std::string& path) const {
        LaunchOptions options = doorLaunch(user_.path(), Charset::Utf8);
        options.program = QGATE_CALL_BINARY;
        options.arguments = {node_.path().string(), "-d", downloads().string()};
        options.environmentAdditions["PATH"] = path;
        return options;
    }
    const fs::path& path() const { return node_.path(); }
    fs::path downloads() const { return user_.path() / "downloads"; }
    void write(const std::string& name, const std::string& content) const { node_.writeFile(name, content); }

  private:
    TempDirectory node_;
    TempDirectory user_;
};

TEST(QgateCallTellsWhy, TheErrorReportStaysAndTheCheckSaysWhatIsMissing) {
    Node node;
    node.write("DOOR.SYS", transferDropFile("38400"));
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(node.launch(pathWithContrib())));
    ASSERT_TRUE(terminal.waitForScreenText("Hit any key to return to system"));
    pressAKeyAfterThePause(terminal);
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->code, 0) << terminal.screenDump();
    const std::vector<int> report = rowsHolding(terminal, " in module QGATE    at address ");
    ASSERT_EQ(report.size(), 1u) << terminal.screenDump();
    const std::vector<int> check = rowsHolding(terminal, "QGATE.CFG is missing in " + node.path().string());
    ASSERT_EQ(check.size(), 1u) << terminal.screenDump();
    EXPECT_LT(report[0], check[0]) << terminal.screenDump();
    for (int row = 1; row <= screenRows; ++row) EXPECT_LE(terminal.rowText(row).find_last_not_of(' ') + 1, 80u);
    EXPECT_FALSE(fs::exists(node.downloads())) << "a downloads directory with nothing in it";
    EXPECT_TRUE(terminal.modesRestored());
}

// The door's transfer program is not found: the door's line and the shell's
// stay on the last screen, the check names the missing program.
TEST(QgateCallTellsWhy, AFailedDownloadShowsTheDoorsLineAndTheTransferPrograms) {
    Node node;
    const std::vector<SentFile> files = transferFiles();
    node.write("send.lst", fileList(shelveFiles(node.path() / "files", files)));
    node.write("QGATE.CFG", transferConfig((node.path() / "send.lst").string(), "1"));
    node.write("DOOR.SYS", transferDropFile("38400"));
    CallerTerminal terminal;
    // A PATH with no dsz on it, as on a machine where the adapter is not installed.
    ASSERT_TRUE(terminal.start(node.launch("/usr/bin:/bin")));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys("z\r");
    ASSERT_TRUE(terminal.waitForScreenText("Press any key when ready for Zmodem download"));
    terminal.sendKeys(" ");
    const auto status = terminal.waitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << terminal.screenDump();
    EXPECT_NE(status->code, 0) << terminal.screenDump();
    EXPECT_EQ(rowsHolding(terminal, "Download failed.  Please try again later.").size(), 1u) << terminal.screenDump();
    EXPECT_EQ(rowsHolding(terminal, "dsz: not found").size(), 1u) << terminal.screenDump();
    EXPECT_FALSE(rowsHolding(terminal, "qgate --check: ").empty()) << terminal.screenDump();
    EXPECT_FALSE(fs::exists(node.downloads())) << "a downloads directory with nothing in it";
}

}  // namespace
}  // namespace qgate::e2e
