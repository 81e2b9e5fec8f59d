// The door's first screen and its error report on start-up, on a real pty.
#include <regex>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

// A 31-line drop file as most BBS packages write it.
const std::string dropFile = dropFileLines(31);

const std::string rule = repeated("─", 78);

struct BodyLine {
    int row;
    int foreground;
    std::string text;
};

// clang-format off
const BodyLine welcomeLines[] = {
    {3,  9,  rule},
    {4,  11, "              Welcome to Quillgate! v5.50 Public Release             "},
    {5,  11, "                           Released on 09/07/1991"},
    {6,  11, " This door is just a helpful program for you new users to download any SysOp "},
    {7,  11, "  defined questionnaire, rules sheet, or anything that he wishes you to d/l "},
    {8,  11, "    with this door from his system to yours, and for you to take a look at.  "},
    {9,  11, " With this door, you will also download the newest set of information that the"},
    {10, 11, " SysOp has set up and online via a Protocol.  Please have a protocol ready to "},
    {11, 11, "    download the files.  Thank you for your help, please proceed on now."},
    {12, 11, " This door supports the Zmodem, Ymodem, and Puma Protocols as they are the"},
    {13, 11, "                            most widely used throughout."},
    {14, 9,  rule},
    {15, 12, "     NOTE: After you have been validated, you won't see this anymore!"},
};
// clang-format on

constexpr int attentionPromptRow = 18;

// The welcome screen: cleared in colour 9 on 0, its texts from column 1 in their
// colours, trailing blanks included. The attention prompt that follows redraws row 18
// over and over, so that row is not compared.
ExpectedScreen welcomeScreen() {
    ExpectedScreen screen = blankScreen(9, 0);
    for (const BodyLine& line : welcomeLines) putText(screen, line.row, 1, line.text, line.foreground, 0);
    ignoreRow(screen, attentionPromptRow);
    return screen;
}

class DoorTest : public ::testing::Test {
  protected:
    void startDoor(const FileSet& files, Charset charset) {
        ASSERT_TRUE(startDoorIn(session_, directory_, files, TerminalOptions{.charset = charset}));
    }

    // Takes the door from its first attention prompt to its end: a key for each prompt
    // (one typed during the clock screen's wait serves the second prompt), then a menu
    // reply that ends the door without a transfer. Stops early if the door ends first.
    void finishRun() {
        const auto endedOr = [&](auto condition) {
            return [this, condition] { return !session_.running() || condition(); };
        };
        session_.sendKeys(" ");
        ASSERT_TRUE(session_.waitUntil(endedOr([this] { return session_.screenContains("╙─"); }),
                                       "the clock screen's box or the end"));
        if (!session_.running()) return;
        session_.sendKeys(" ");
        ASSERT_TRUE(
            session_.waitUntil(endedOr([this] { return session_.screenContains("Enter Desired Protocol [Z,Y,P]:"); }),
                               "the protocol prompt or the end", std::chrono::seconds(15)));
        if (!session_.running()) return;
        session_.sendKeys("N\r");
    }

    std::optional<TempDirectory> directory_;
    PtySession session_;
};

TEST_F(DoorTest, WelcomeScreenInUtf8) {
    startDoor({{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile}}, Charset::Utf8);
    ASSERT_TRUE(session_.waitForScreen(welcomeScreen()));
    finishRun();
    expectCleanExit(session_);
}

TEST_F(DoorTest, WelcomeScreenInCp437) {
    startDoor({{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile}}, Charset::Cp437);
    ASSERT_TRUE(session_.waitForScreen(welcomeScreen()));
    // The rule went out as raw code page 437 bytes, not as UTF-8.
    EXPECT_NE(session_.rawOutput().find('\xC4'), std::string::npos);
    EXPECT_EQ(session_.rawOutput().find("\xE2\x94\x80"), std::string::npos);
    finishRun();
    expectCleanExit(session_);
}

// The error report for a missing QGATE.CFG: a line end, the report line, an empty
// line, the key prompt; then, after a key, a normal end.
void checkMissingConfigReport(PtySession& session) {
    const std::regex report("File not found in module QGATE    at address [0-9A-F]{4}:[0-9A-F]{4} *");
    ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("Hit any key to return to system"); },
                                  "the key prompt of the error report"));
    // The terminal's cursor was at row 1, column 1 when the door started.
    EXPECT_EQ(session.rowText(1), std::string(80, ' '));
    EXPECT_TRUE(std::regex_match(session.rowText(2), report)) << session.screenDump();
    EXPECT_EQ(session.rowText(3), std::string(80, ' '));
    EXPECT_EQ(session.rowText(4), "Hit any key to return to system" + std::string(49, ' '));

    // It waits for the key.
    session.pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(session.running());
    typeUntilTheDoorEnds(session);
    expectCleanExit(session);
    // The key is not echoed.
    EXPECT_EQ(session.rowText(4), "Hit any key to return to system" + std::string(49, ' '));
}

TEST_F(DoorTest, MissingConfigReportInUtf8) {
    startDoor({{"DOOR.SYS", dropFile}}, Charset::Utf8);
    checkMissingConfigReport(session_);
}

TEST_F(DoorTest, MissingConfigReportInCp437) {
    startDoor({{"DOOR.SYS", dropFile}}, Charset::Cp437);
    checkMissingConfigReport(session_);
}

}  // namespace
}  // namespace qgate::e2e
