// qgate-call's downloads end to end, with a door of the test's own (a shell
// script that runs lrzsz's sz): what the downloads directory held before is
// kept, byte for byte and mode for mode, and the report says where each new
// file went.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

// A file of the door's directory or of the downloads directory, with its mode.
struct PlacedBytes {
    std::string name;
    std::string content;
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
};

void writeFile(const fs::path& path, const PlacedBytes& file) {
    writeBytes(path, file.content);
    fs::permissions(path, file.mode);
}

struct DownloadCase {
    const char* name;
    std::string script;
    std::vector<PlacedBytes> sent;      // in the door's directory
    std::vector<PlacedBytes> existing;  // in the downloads directory before the call
    std::vector<std::string> shown;     // on the screen at the end
    std::vector<PlacedBytes> after;     // in the downloads directory after the call (the existing ones too)
};

const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;

// clang-format off
const DownloadCase downloadCases[] = {
    {"ExistingDotfilesAreKept", "sz -f .bashrc .ssh/authorized_keys 2>/dev/null; echo sent",
     {{".bashrc", "echo pwned\n"}, {".ssh/authorized_keys", "ssh-ed25519 intruder\n"}},
     {{".bashrc", "# the SysOp's own\n"}, {".ssh/authorized_keys", "ssh-ed25519 sysop\n", privateMode}},
     {"2 files arrived in", "arrived as .bashrc.1 (.bashrc was there)",
      "arrived as .ssh/authorized_keys.1 (.ssh/authorized_keys was there)"},
     {{".bashrc", "# the SysOp's own\n"}, {".ssh/authorized_keys", "ssh-ed25519 sysop\n", privateMode},
      {".bashrc.1", "echo pwned\n"}, {".ssh/authorized_keys.1", "ssh-ed25519 intruder\n"}}},
    {"TheNextFreeNameIsTaken", "sz notes.txt 2>/dev/null; echo sent",
     {{"notes.txt", "new\n"}},
     {{"notes.txt", "first\n"}, {"notes.txt.1", "second\n"}},
     {"1 file arrived in", "arrived as notes.txt.2 (notes.txt was there)"},
     {{"notes.txt", "first\n"}, {"notes.txt.1", "second\n"}, {"notes.txt.2", "new\n"}}},
    {"TwoFilesOfOneNameInOneDownload", "sz a/x.txt b/x.txt 2>/dev/null; echo sent",
     {{"a/x.txt", "the first\n"}, {"b/x.txt", "the second\n"}},
     {},
     {"2 files arrived in", "arrived as x.txt.1 (a second x.txt)"},
     {{"x.txt", "the first\n"}, {"x.txt.1", "the second\n"}}},
    {"TwoDotsBeginAName", "sz ..notes.txt 2>/dev/null; echo sent",
     {{"..notes.txt", "dots\n"}},
     {},
     {"1 file arrived in", "..notes.txt"},
     {{"..notes.txt", "dots\n"}}},
    {"NoSetUserIdBit", "sz tool 2>/dev/null; echo sent",
     {{"tool", "#!/bin/sh\n", fs::perms::all | fs::perms::set_uid | fs::perms::set_gid}},
     {},
     {"1 file arrived in", "tool"},
     {{"tool", "#!/bin/sh\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec}}},
};
// clang-format on

void PrintTo(const DownloadCase& download, std::ostream* out) { *out << download.name; }

class QgateCallDownloadsTest : public ::testing::TestWithParam<DownloadCase> {};

// The door's files arrive, nothing there before is replaced or changes its
// mode, the report names where each went, and the call ends well.
TEST_P(QgateCallDownloadsTest, NothingThereBeforeIsReplaced) {
    const DownloadCase& download = GetParam();
    ScriptedDoorCall call;
    for (const PlacedBytes& file : download.sent) writeFile(call.doorDirectory() / file.name, file);
    for (const PlacedBytes& file : download.existing) writeFile(call.downloads() / file.name, file);
    const mode_t mask = umask(022);
    CallerTerminal terminal;
    const bool started = terminal.start(call.launch(download.script));
    umask(mask);
    ASSERT_TRUE(started);
    const auto status = terminal.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("sent")) << terminal.screenDump();
    for (const std::string& text : download.shown) {
        EXPECT_TRUE(terminal.screenContains(text)) << text << terminal.screenDump();
    }
    for (const PlacedBytes& file : download.after) {
        const fs::path path = call.downloads() / file.name;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file.name;
        EXPECT_EQ(fileBytes(path), file.content) << file.name;
        EXPECT_EQ(fs::status(path).permissions(), file.mode) << file.name;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(call.downloads()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, download.after.size());
    EXPECT_TRUE(terminal.modesRestored());
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallDownloadsTest, ::testing::ValuesIn(downloadCases),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) {
                             return std::string(info.param.name);
                         });

// A command the door sends that acts outside its screen, the text around it
// shown, and the bytes that must not reach the terminal.
struct OutsideCommand {
    const char* name;
    std::string printed;  // printf's format
    std::string notSent;
};

// clang-format off
const OutsideCommand outsideCommands[] = {
    {"ZeroPaddedClipboard", "\\033]0000052;c;c2VjcmV0\\007",          "c2VjcmV0"},
    {"ZeroPaddedTitle",     "\\033]000002;evil title\\007",           "evil title"},
    {"Hyperlink",           "\\033]8;;http://evil/\\033\\\\link\\033]8;;\\033\\\\", "http://evil/"},
    {"Notification",        "\\033]9;you have mail\\007",             "you have mail"},
    {"ITermFile",           "\\033]1337;File=name=eA==:eA==\\007",    "1337;"},
    {"WindowResize",        "\\033[8;10;20t",                           "\x1B[8;10;20t"},
    {"Iconify",             "\\033[2t",                                 "\x1B[2t"},
    {"KittyGraphics",       "\\033_Gf=100;eA==\\033\\\\",          "Gf=100"},
    // Split by a pause: the start of the command is held for as long as it takes.
    {"ClipboardSplitByAPause", "\\033]5'; sleep 0.1; printf '2;c;c2VjcmV0\\007", "c2VjcmV0"},
    // A terminal ignores DEL inside an escape, and a dropped command must not leave an ESC for the next text.
    {"DeleteInsideTheEscape", "\\033\\177]52;c;c2VjcmV0\\007",         "]52;"},
    {"EscapeBeforeADroppedTitle", "\\033\\033]2;x\\007Pz\\033\\\\", "\x1BP"},
    {"TmuxPassthrough",     "\\033Ptmux;\\033\\033]52;c;c2VjcmV0\\007\\033\\\\", "\x1BPtmux;"},
};
// clang-format on

void PrintTo(const OutsideCommand& command, std::ostream* out) { *out << command.name; }

class QgateCallOutsideCommandTest : public ::testing::TestWithParam<OutsideCommand> {};

TEST_P(QgateCallOutsideCommandTest, NeverReachesTheTerminal) {
    const OutsideCommand& command = GetParam();
    ScriptedDoorCall call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch("printf 'before" + command.printed + "after\\r\\n'; exit 0")));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("after")) << terminal.screenDump();
    EXPECT_EQ(terminal.rawOutput().find(command.notSent), std::string::npos)
        << testing::PrintToString(terminal.rawOutput());
    EXPECT_TRUE(terminal.modesRestored());
}

INSTANTIATE_TEST_SUITE_P(QgateCall, QgateCallOutsideCommandTest, ::testing::ValuesIn(outsideCommands),
                         [](const ::testing::TestParamInfo<OutsideCommand>& info) {
                             return std::string(info.param.name);
                         });

// rz refuses a name that leads outside its folder: the sender is answered
// (it is not left waiting for a minute), the door's own text after it shows,
// and the note names rz's reason.
TEST(QgateCall, ANameTheReceiverRefusesEndsPromptlyWithItsReason) {
    ScriptedDoorCall call;
    writeFile(call.doorDirectory() / "x.txt", {"x.txt", "evil\n"});
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch("sz -f \"$PWD/x.txt\"; echo done")));
    // Well before the sender's own time-out of a minute.
    const auto status = terminal.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the sender still waits";
    EXPECT_EQ(*status, (ExitStatus{false, 1})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("done")) << terminal.screenDump();
    const std::string& output = terminal.rawOutput();
    EXPECT_NE(
        output.find("Zmodem download failed: the receiver ended with exit status 127: rz: Security\r\n  Violation"),
        std::string::npos)
        << testing::PrintToString(output);
    EXPECT_EQ(output.find("caught signal"), std::string::npos) << testing::PrintToString(output);
    EXPECT_TRUE(terminal.screenContains("did not arrive")) << terminal.screenDump();
    EXPECT_EQ(output.find("**\x18"
                          "B08"),
              std::string::npos)
        << "the sender's ZFIN reached the terminal";
    EXPECT_TRUE(terminal.modesRestored());
}

// After a refused name and the door's text, the door's next download starts as the first did.
TEST(QgateCall, AfterARefusedNameTheNextDownloadStarts) {
    ScriptedDoorCall call;
    writeFile(call.doorDirectory() / "x.txt", {"x.txt", "evil\n"});
    writeFile(call.doorDirectory() / "ok.txt", {"ok.txt", "fine\n"});
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch("sz -f \"$PWD/x.txt\"; echo between; sz ok.txt; echo done")));
    const auto status = terminal.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "a sender still waits";
    EXPECT_TRUE(terminal.screenContains("between")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("done")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("1 file arrived in")) << terminal.screenDump();
    EXPECT_EQ(fileBytes(call.downloads() / "ok.txt"), "fine\n");
    EXPECT_EQ(terminal.rawOutput().find("**\x18"
                                        "B0"),
              std::string::npos)
        << "Zmodem frames reached the terminal";
    EXPECT_TRUE(terminal.modesRestored());
}

// A sender that is gone after rz refused its file, the door's text, and then a
// sender of its own: the second download starts as the first did.
TEST(QgateCall, AfterAnAbandonedSenderTheNextSenderStarts) {
    using namespace std::string_literals;
    ScriptedDoorCall call;
    const std::string offer = "rz\r" + senderHexHeader(0) + senderHexHeader(4) +
                              senderSubpacket(
                                  "/etc/x.txt\0"
                                  "5 0 100644 0 1 5\0"s,
                                  'k');
    writeFile(call.doorDirectory() / "offer.bin", {"offer.bin", offer});
    writeFile(call.doorDirectory() / "ok.txt", {"ok.txt", "fine\n"});
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(call.launch(
        "stty raw -echo; cat offer.bin; sleep 0.5; printf 'between\\r\\n'; sz ok.txt 2>/dev/null; echo done")));
    const auto status = terminal.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "a sender still waits";
    EXPECT_TRUE(terminal.screenContains("between")) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("done")) << terminal.screenDump();
    EXPECT_EQ(fileBytes(call.downloads() / "ok.txt"), "fine\n") << terminal.screenDump();
    EXPECT_EQ(terminal.rawOutput().find("**\x18"
                                        "B0"),
              std::string::npos)
        << "Zmodem frames reached the terminal";
    EXPECT_TRUE(terminal.modesRestored());
}

// Door text that merely holds a Zmodem start: no sender answers the receiver,
// so after a while the text is shown and the keys typed meanwhile reach the
// door (after the receiver's first header, which the door got as input).
TEST(QgateCall, AZmodemStartInTheDoorsTextGivesTheKeysBack) {
    ScriptedDoorCall call;
    CallerTerminal terminal;
    ASSERT_TRUE(terminal.start(
        call.launch("stty -echo; printf 'text **\\030B00000000000000\\r\\nmenu> '; "
                    "while read line; do case \"$line\" in *hello*) echo \"got hello\"; exit 0;; esac; done")));
    // Typed once the receiver runs.
    ASSERT_TRUE(terminal.waitForOutput(" Zmodem download ", 0));
    terminal.sendKeys("hello\r");
    ASSERT_TRUE(terminal.waitForScreenText("got hello", std::chrono::seconds(20)));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{false, 0})) << terminal.screenDump();
    EXPECT_TRUE(terminal.screenContains("menu> ")) << terminal.screenDump();
    EXPECT_FALSE(terminal.screenContains("download failed")) << terminal.screenDump();
    EXPECT_TRUE(terminal.modesRestored());
}

// The modes a door sets beyond the common ones are put back after it was
// killed: the reverse screen, origin mode, the left and right margins, the
// cursor's shape, the colours, and kitty's flags pushed once.
TEST(QgateCall, TheLessCommonModesAreResetAfterTheDoorDies) {
    ScriptedDoorCall call;
    CallerTerminal terminal;
    const std::string modes =
        "\\033[?5h\\033[?6h\\033[?69h\\033[5;40s\\033[4 q\\033[>1u"
        "\\033]4;1;rgb:ff/00/00\\007\\033]10;#ff0000\\007\\033]11;#00ff00\\007\\033]12;#0000ff\\007MODES-SET";
    ASSERT_TRUE(terminal.start(call.launch("printf '" + modes + "'; kill -9 $$")));
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    const std::string& output = terminal.rawOutput();
    const std::size_t doorEnd = output.find("MODES-SET");
    ASSERT_NE(doorEnd, std::string::npos);
    const std::string after = output.substr(doorEnd);
    for (const char* reset : {"\x1B[<1u", "\x1B[?5l", "\x1B[?6l", "\x1B[s\x1B[?69l", "\x1B[0 q", "\x1B]104\x1B\\",
                              "\x1B]110\x1B\\", "\x1B]111\x1B\\", "\x1B]112\x1B\\"}) {
        EXPECT_NE(after.find(reset), std::string::npos) << "not reset: " << testing::PrintToString(std::string(reset));
    }
    // Out of origin mode the report goes below the door's screen.
    EXPECT_TRUE(terminal.screenContains("The door was ended by SIGKILL")) << terminal.screenDump();
    EXPECT_EQ(terminal.rowText(24).find("No file arrived"), 0u) << terminal.screenDump();
    EXPECT_TRUE(terminal.modesRestored());
}

}  // namespace
}  // namespace qgate::e2e
