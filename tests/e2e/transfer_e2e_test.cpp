// Real file transfers through the door: the caller picks a protocol, the door runs
// the dsz command line through /bin/sh, contrib/dsz hands the SysOp's list to lrzsz's
// sender, and lrzsz's receiver on the caller's side of the pty takes the files.
#include <filesystem>
#include <fstream>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

struct ProtocolCase {
    const char* name;
    std::string reply;
    std::string keyPrompt;
    std::vector<std::string> receiver;
    std::string thanks;
    bool clearsBeforeTransfer;
};

// clang-format off
const ProtocolCase protocolCases[] = {
    {"Zmodem", "z\r", "                 Press any key when ready for Zmodem download", {"rz", "-y"},
     "Download Successful.  Thank you for your cooperation.", true},
    {"Ymodem", "y\r", "               Press any key when ready for Ymodem download",   {"rb", "-y"},
     "Download Successful.  Thanks for your cooperation.",    false},
};
// clang-format on

// The SysOp's side (the door's directory with its two files, the list and the files
// it names) and the caller's (the directory the receiver writes to).
class TransferRun {
  public:
    struct Values {
        std::string baudRate = "38400";
        std::string portNumber = "1";
        std::string listName = "send.lst";
    };

    explicit TransferRun(const Values& values) : files_(transferFiles()) {
        sysop_.writeFile(values.listName, fileList(shelveFiles(sysop_.path() / "files", files_)));
        sysop_.writeFile("QGATE.CFG", transferConfig((sysop_.path() / values.listName).string(), values.portNumber));
        sysop_.writeFile("DOOR.SYS", transferDropFile(values.baudRate));
    }

    const TempDirectory& sysop() const { return sysop_; }
    const TempDirectory& caller() const { return caller_; }

    LaunchOptions launch() const {
        LaunchOptions options = doorLaunch(sysop_.path(), Charset::Utf8);
        options.environmentAdditions["PATH"] = pathWithContrib();
        return options;
    }

    // Each file the SysOp listed has arrived with the same bytes, and nothing else has.
    void expectFilesReceived() const { expectFilesArrived(caller_.path(), files_, receiverLog); }

    static constexpr const char* receiverLog = "receiver.log";

  private:
    TempDirectory sysop_;
    TempDirectory caller_;
    std::vector<SentFile> files_;
};

// Picks the protocol, presses a key at its prompt and, once the door has handed the
// terminal over (DECAWM back on), lets the receiver take the line.
void transfer(CallerTerminal& terminal, const TransferRun& run, const ProtocolCase& protocol, std::size_t& keyOffset) {
    terminal.sendKeys(protocol.reply);
    ASSERT_TRUE(terminal.waitForScreenText(protocol.keyPrompt));
    keyOffset = terminal.rawOutput().size();
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForOutput("\x1B[?7h", keyOffset));
    if (protocol.clearsBeforeTransfer) {
        // The sender may already have written its first header: the door's own texts must be gone.
        EXPECT_FALSE(terminal.screenContains(protocol.keyPrompt)) << terminal.screenDump();
        EXPECT_FALSE(terminal.screenContains(menuPrompt)) << terminal.screenDump();
        EXPECT_FALSE(terminal.screenContains("Username")) << terminal.screenDump();
        EXPECT_FALSE(terminal.screenContains("Quillgate!")) << terminal.screenDump();
    } else {
        EXPECT_TRUE(terminal.screenContains(protocol.keyPrompt)) << terminal.screenDump();
        EXPECT_TRUE(terminal.screenContains(menuPrompt + protocol.reply.substr(0, 1))) << terminal.screenDump();
    }
    const auto received =
        terminal.runReceiver(protocol.receiver, run.caller().path(), run.caller().path() / TransferRun::receiverLog);
    ASSERT_TRUE(received.has_value());
    // A receiver that the terminal ended after the sender had gone was waiting for the
    // closing "OO" that sz's flush on exit can drop; the files it took are compared.
    if (!received->endedAfterSender) {
        EXPECT_EQ(received->status, (ExitStatus{false, 0}))
            << run.caller().readFile(TransferRun::receiverLog).value_or("");
    }
}

// Starts the door, answers up to the menu and has the protocol's transfer run.
void startAndTransfer(CallerTerminal& terminal, const TransferRun& run, const ProtocolCase& protocol,
                      std::size_t& keyOffset) {
    ASSERT_TRUE(terminal.start(run.launch()));
    answerUpToMenu(terminal);
    if (::testing::Test::HasFatalFailure()) return;
    transfer(terminal, run, protocol, keyOffset);
}

// After the transfer: the thanks, a cleared screen, exit status 0, the terminal as found.
void expectDoorEnd(CallerTerminal& terminal, const TransferRun& run, const ProtocolCase& protocol,
                   std::size_t keyOffset) {
    ASSERT_TRUE(terminal.waitForOutput(protocol.thanks, keyOffset))
        << "still running below the door:" << describe(processesOf(terminal.pid())) << "\nthe receiver's log:\n"
        << run.caller().readFile(TransferRun::receiverLog).value_or("");
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_TRUE(terminal.screenBlank()) << terminal.screenDump();
    EXPECT_TRUE(terminal.modesRestored());
}

void PrintTo(const ProtocolCase& protocol, std::ostream* out) { *out << protocol.name; }

class TransferProtocolTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(TransferProtocolTest, SysopFilesArriveByteForByte) {
    const ProtocolCase& protocol = GetParam();
    TransferRun run({});
    CallerTerminal terminal;
    std::size_t keyOffset = 0;
    startAndTransfer(terminal, run, protocol, keyOffset);
    if (HasFatalFailure()) return;
    run.expectFilesReceived();
    expectDoorEnd(terminal, run, protocol, keyOffset);
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferProtocolTest, ::testing::ValuesIn(protocolCases),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) {
                             return std::string(info.param.name);
                         });

// Values from the two files that a shell would take as more than one word or command.
struct UnsafeCase {
    const char* name;
    TransferRun::Values values;
};

// clang-format off
const UnsafeCase unsafeCases[] = {
    {"BaudRateSemicolon",    {"38400;touch PWNED",   "1",                 "send.lst"}},
    {"BaudRateSubstitution", {"$(touch PWNED)38400", "1",                 "send.lst"}},
    {"BaudRateBackquotes",   {"38400`touch PWNED`",  "1",                 "send.lst"}},
    {"PortNumberPipe",       {"38400",               "1|touch PWNED",     "send.lst"}},
    {"PortNumberAnd",        {"38400",               "1 && touch PWNED",  "send.lst"}},
    {"ListNameSemicolon",    {"38400",               "1",                 "send;touch PWNED"}},
};
// clang-format on

void PrintTo(const UnsafeCase& unsafe, std::ostream* out) { *out << unsafe.name; }

class TransferUnsafeValueTest : public ::testing::TestWithParam<UnsafeCase> {};

// The value reaches dsz as one word: no second command runs, and the files still go.
TEST_P(TransferUnsafeValueTest, RunsNoSecondCommandAndStillSends) {
    const ProtocolCase& zmodem = protocolCases[0];
    TransferRun run(GetParam().values);
    CallerTerminal terminal;
    std::size_t keyOffset = 0;
    startAndTransfer(terminal, run, zmodem, keyOffset);
    if (HasFatalFailure()) return;
    expectDoorEnd(terminal, run, zmodem, keyOffset);
    EXPECT_FALSE(std::filesystem::exists(run.sysop().path() / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(run.sysop().path() / "files" / "PWNED"));
    run.expectFilesReceived();
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferUnsafeValueTest, ::testing::ValuesIn(unsafeCases),
                         [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

const std::string downloadFailed = "Download failed.  Please try again later.";

// After a transfer that failed: the failure's line where the thanks would be, in
// the same yellow, then the cleared screen, exit status 0 and the terminal as found.
void expectFailedDownload(CallerTerminal& terminal, std::size_t keyOffset, std::string_view thanks) {
    ASSERT_TRUE(terminal.waitForOutput(downloadFailed, keyOffset)) << describe(processesOf(terminal.pid()));
    EXPECT_TRUE(terminal.screenContains(downloadFailed)) << terminal.screenDump();
    EXPECT_EQ(terminal.rawOutput().find(thanks, keyOffset), std::string::npos) << "a success was reported too";
    const auto status = terminal.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    EXPECT_TRUE(terminal.screenBlank()) << terminal.screenDump();
    EXPECT_TRUE(terminal.modesRestored());
}

// No puma on PATH: the shell cannot find it, and the caller is told that the
// download failed.
TEST(TransferFailureTest, MissingPumaIsAFailedDownload) {
    TransferRun run({});
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(run.launch()));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys("p\r");
    ASSERT_TRUE(terminal.waitForScreenText("                Press any key when ready for Puma download"));
    const std::size_t keyOffset = terminal.rawOutput().size();
    terminal.sendKeys(" ");
    expectFailedDownload(terminal, keyOffset, "Download Successful.");
}

// The caller's receiver cancels the Zmodem session (Ctrl-X eight times, as rz
// does when its user gives up): sz ends with a failure, and so does the line.
TEST(TransferFailureTest, ReceiverThatCancelsIsAFailedDownload) {
    const ProtocolCase& zmodem = protocolCases[0];
    ProtocolCase cancelling = zmodem;
    cancelling.receiver = {"/bin/sh", "-c",
                           "sleep 0.3; printf '\\030\\030\\030\\030\\030\\030\\030\\030"
                           "\\010\\010\\010\\010\\010\\010\\010\\010\\010\\010'"};
    TransferRun run({});
    CallerTerminal terminal;
    std::size_t keyOffset = 0;
    startAndTransfer(terminal, run, cancelling, keyOffset);
    if (HasFatalFailure()) return;
    expectFailedDownload(terminal, keyOffset, zmodem.thanks);
}

// A BBS may start the door with more open than the terminal: the transfer
// program still has it.
TEST(TransferDescriptorTest, DescriptorTheDoorWasStartedWithIsOpenInTheCommand) {
    TransferRun run({});
    const std::filesystem::path bin = run.sysop().path() / "bin";
    std::filesystem::create_directory(bin);
    const std::string seen = (run.sysop().path() / "seen").string();
    run.sysop().writeFile("bin/dsz", "#!/bin/sh\nreadlink /proc/$$/fd/7 >'" + seen + "'\n");
    std::filesystem::permissions(bin / "dsz", std::filesystem::perms::owner_all);
    const std::string handed = (run.sysop().path() / "handed").string();
    run.sysop().writeFile("handed", "from the BBS");

    LaunchOptions options = run.launch();
    options.environmentAdditions["PATH"] = pathWith(bin);
    options.arguments = {"-c", "exec 7<\"$1\" && exec \"$0\"", options.program, handed};
    options.program = "/bin/sh";
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(options));
    answerUpToMenu(terminal);
    if (HasFatalFailure()) return;
    terminal.sendKeys("z\r");
    ASSERT_TRUE(terminal.waitForScreenText(protocolCases[0].keyPrompt));
    const std::size_t keyOffset = terminal.rawOutput().size();
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForOutput(protocolCases[0].thanks, keyOffset));
    EXPECT_EQ(run.sysop().readFile("seen").value_or("nothing"), handed + "\n");
    EXPECT_EQ(terminal.waitForExit(), (ExitStatus{false, 0}));
}

}  // namespace
}  // namespace qgate::e2e
