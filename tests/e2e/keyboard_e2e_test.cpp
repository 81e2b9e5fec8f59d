// Keys as a caller's client sends them, through the real door on a pty: a telnet
// client's Enter (CR LF, CR NUL) and the key waits that follow it, and an Esc typed
// with the key that ends the first prompt, before the clock screen's wait.
#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

const std::string keyPrompt = "                 Press any key when ready for Zmodem download";

class KeyboardE2eTest : public ::testing::Test {
  protected:
    void startDoor(QueryAnswers answers = QueryAnswers::Answer) {
        TerminalOptions terminal;
        terminal.answers = answers;
        // No transfer program on the path: the shell reports it missing and the door ends.
        ASSERT_TRUE(startDoorIn(
            session_, directory_, FileSet{{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFileLines(31)}}, terminal,
            [](LaunchOptions& options) { options.environmentAdditions["PATH"] = "/usr/bin:/bin"; }));
    }

    bool keyPromptShown() { return session_.screenContains(keyPrompt.substr(17)); }

    std::optional<TempDirectory> directory_;
    PtySession session_;
};

struct NewlineCase {
    const char* name;
    std::string enter;
};

void PrintTo(const NewlineCase& c, std::ostream* out) { *out << c.name; }

const NewlineCase newlineCases[] = {
    {"cr_lf", "\r\n"},
    {"cr_nul", std::string("\r\0", 2)},
};

class TelnetNewlineE2eTest : public KeyboardE2eTest, public ::testing::WithParamInterface<NewlineCase> {};

// The LF or NUL of a telnet newline is part of the Enter: it is not the key that
// the key wait before the transfer asks for.
TEST_P(TelnetNewlineE2eTest, EnterAtTheMenuLeavesTheKeyWaitWaiting) {
    startDoor();
    ASSERT_TRUE(goToProtocolPrompt(session_));
    session_.sendKeys("z" + GetParam().enter);
    ASSERT_TRUE(session_.waitUntil([&] { return keyPromptShown(); }, "the key prompt"));
    session_.pump(std::chrono::milliseconds(1000));
    EXPECT_TRUE(session_.running()) << session_.screenDump();
    EXPECT_TRUE(keyPromptShown()) << "the key wait was skipped:\n" << session_.screenDump();
    session_.sendKeys(" ");
    expectCleanExit(session_);
}

INSTANTIATE_TEST_SUITE_P(TelnetNewline, TelnetNewlineE2eTest, ::testing::ValuesIn(newlineCases),
                         [](const ::testing::TestParamInfo<NewlineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KeyboardE2eTest, LoneLineFeedIsAKeyAtTheKeyWait) {
    startDoor();
    ASSERT_TRUE(goToProtocolPrompt(session_));
    session_.sendKeys("z\r");
    ASSERT_TRUE(session_.waitUntil([&] { return keyPromptShown(); }, "the key prompt"));
    session_.pump(std::chrono::milliseconds(100));
    session_.sendKeys("\n");
    expectCleanExit(session_);
}

// The Esc was typed before the clock screen's wait began: it does not shorten the
// wait, and the second prompt takes it at its first poll when the wait is over.
TEST_F(KeyboardE2eTest, EscTypedBeforeTheClockWaitDoesNotShortenIt) {
    // A terminal that answers nothing: no answer behind the Esc tells it from a sequence,
    // so it is still undecoded when the wait begins.
    startDoor(QueryAnswers::Never);
    ASSERT_TRUE(waitForWelcomePrompt(session_));
    session_.pump(std::chrono::milliseconds(500));
    session_.sendKeys(" \x1B");
    ASSERT_TRUE(waitForClockScreen(session_));
    session_.pump(std::chrono::milliseconds(1500));
    EXPECT_TRUE(session_.screenContains("Today is:")) << "the wait ended early:\n" << session_.screenDump();
    EXPECT_FALSE(session_.screenContains("Username")) << session_.screenDump();
    ASSERT_TRUE(session_.waitForText(18, 1, menuPrompt, std::chrono::seconds(15)));
    EXPECT_EQ(session_.rawOutput().find("Press any key to see newuser statistics"), std::string::npos)
        << "the second prompt took the Esc at its first poll";
    session_.sendKeys("n\r");
    expectCleanExit(session_);
}

}  // namespace
}  // namespace qgate::e2e
