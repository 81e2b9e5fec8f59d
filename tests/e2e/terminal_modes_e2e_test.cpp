// Every kind of end leaves the caller's terminal as the door found it, on each
// kind of terminal: keyboard modes popped, cursor shown, autowrap on, termios back.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "door_fixtures.h"
#include "pty_harness.h"

namespace qgate::e2e {
namespace {

// Runs the door on a pty once for each pairing of a terminal kind and an end, twelve runs in all.
// A terminal kind holds the options for the session's terminal and two flags saying which keyboard
// modes the door should switch on there. Each run waits for a known screen, checks the modes while
// the door holds them, brings about the end and then checks that they are undone.
struct TerminalKind {
    const char* name;
    TerminalOptions options;
    bool pushesKitty;
    bool switchesDoorWay;
};

const TerminalKind terminals[] = {
    {"Xterm",
     {Charset::Utf8, QueryAnswers::Answer, DeviceAttributesReply::Vt100, KittyKeyboard::Unsupported},
     false,
     false},
    {"Kitty",
     {Charset::Utf8, QueryAnswers::Answer, DeviceAttributesReply::Vt100, KittyKeyboard::Supported},
     true,
     false},
    {"SyncTerm",
     {Charset::Cp437, QueryAnswers::Answer, DeviceAttributesReply::SyncTerm, KittyKeyboard::Unsupported},
     false,
     true},
};

enum class End { Normal, Break, ErrorReport, Sigterm };

struct EndKind {
    const char* name;
    End end;
};

const EndKind ends[] = {
    {"Normal", End::Normal}, {"Break", End::Break}, {"ErrorReport", End::ErrorReport}, {"Sigterm", End::Sigterm}};

class TerminalModesTest : public ::testing::TestWithParam<std::tuple<TerminalKind, EndKind>> {};

TEST_P(TerminalModesTest, EveryEndRestoresTheTerminal) {
    const auto& [terminal, end] = GetParam();
    FileSet files{{"DOOR.SYS", dropFileLines(20)}};
    // The error report has to be arranged before the start: leaving out QGATE.CFG brings it about,
    // while the other ends need both files.
    if (end.end != End::ErrorReport) files["QGATE.CFG"] = configFile;
    TempDirectory directory(files);
    LaunchOptions options = doorLaunch(directory.path(), terminal.options.charset);
    options.terminal = terminal.options;
    PtySession session;
    ASSERT_TRUE(session.start(options));

    if (end.end == End::ErrorReport) {
        ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("Hit any key to return to system"); },
                                      "the error report's key wait"));
    } else {
        ASSERT_TRUE(waitForWelcomePrompt(session));
    }
    // While the door runs, the terminal's keyboard modes are the door's.
    EXPECT_EQ(session.kittyFlagsPushed() > 0, terminal.pushesKitty);
    EXPECT_EQ(session.doorwayOn(), terminal.switchesDoorWay);
    // Expected off on each kind of terminal, so finding it on after the exit shows a real restore.
    EXPECT_FALSE(session.autowrapOn());

    switch (end.end) {
        case End::Normal:
            ASSERT_TRUE(goToProtocolPrompt(session));
            session.sendKeys("n\r");
            break;
        case End::Break:
            ASSERT_TRUE(goToProtocolPrompt(session));
            // Ctrl-C follows a letter with no return, so the break comes while a reply is still
            // being typed.
            session.sendKeys("z\x03");
            ASSERT_TRUE(session.waitUntil([&] { return session.screenContains("*Break*"); }, "*Break*"));
            typeUntilTheDoorEnds(session);
            break;
        case End::ErrorReport: typeUntilTheDoorEnds(session); break;
        // Sent at the welcome prompt, with no key typed first.
        case End::Sigterm: session.sendSignal(SIGTERM); break;
    }
    expectCleanExit(session);
    // Zero means that each push was popped; where pushesKitty is false it was zero before too.
    EXPECT_EQ(session.kittyFlagsPushed(), 0);
    EXPECT_FALSE(session.doorwayOn());
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_TRUE(session.autowrapOn());
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalModesTest,
                         ::testing::Combine(::testing::ValuesIn(terminals), ::testing::ValuesIn(ends)),
                         [](const auto& info) {
                             // Gives names such as KittyBreak; GoogleTest needs them unique and
                             // free of spaces and punctuation.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace qgate::e2e
