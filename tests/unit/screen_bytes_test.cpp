// What the door's screens cost on the caller's link: each screen change through the
// real console and renderer, counted from the frame that erases the old screen to
// the end of the new one, and shown right on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller_screen.h"
#include "door/clock_screen.h"
#include "door/protocol_menu.h"
#include "door/welcome_screen.h"
#include "scripted_terminal.h"

namespace qgate {
namespace {

constexpr std::string_view statusRequest = "\x1B[5n";

// The bytes from the frame holding the first ED on, without the frames' status requests.
std::size_t changeBytes(const std::string& output) {
    std::size_t erase = output.find("\x1B[2J");
    EXPECT_NE(erase, std::string::npos) << "a clear sent as one erase";
    std::size_t start = output.rfind(statusRequest, erase);
    start = start == std::string::npos ? 0 : start + statusRequest.size();
    std::size_t bytes = 0;
    for (std::size_t at = start; at < output.size();) {
        std::size_t request = output.find(statusRequest, at);
        if (request == std::string::npos) request = output.size();
        bytes += request - at;
        at = request + statusRequest.size();
    }
    return bytes;
}

struct ScreenBytes {
    std::size_t welcome, clock, caller, reprompt;
};

ScreenBytes runScreens(Emulator emulator, const char* charset) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", charset);
    ScriptedConsole session({.emulator = emulator});
    ScriptedTerminal& terminal = session.terminal;
    TextConsole& console = session.console;
    session.open();
    ScreenBytes bytes{};

    std::size_t mark = terminal.mark();
    showWelcomeScreen(console);
    bringTerminalUpToDate(console);
    bytes.welcome = changeBytes(terminal.output(mark));
    EXPECT_EQ(session.drift(), "") << "welcome";

    mark = terminal.mark();
    showClockScreen(console);
    bytes.clock = changeBytes(terminal.output(mark));
    EXPECT_EQ(session.drift(), "") << "clock";

    // The caller screen and the menu up to its prompt; then "A", which brings the menu back.
    std::vector<std::size_t> replies;
    terminal.beforeScriptedInput = [&] {
        replies.push_back(terminal.mark());
        if (replies.size() == 1) {
            EXPECT_EQ(session.drift(), "") << "caller";
        }
    };
    terminal.after(std::chrono::seconds(1), "A\r");
    terminal.after(std::chrono::seconds(2), "N\r");
    mark = terminal.mark();
    DoorConfig config;
    DropFileInfo dropFile;
    dropFile.lines[1] = "9600";
    dropFile.lines[3] = "1";
    dropFile.lines[9] = "John Doe";
    std::string reply;
    showCallerScreen(console, config, dropFile);
    runProtocolMenu(console, config, dropFile, reply);
    EXPECT_EQ(replies.size(), 2u);
    if (replies.size() == 2) {
        std::string all = terminal.output();
        auto offset = [&](std::size_t logIndex) { return terminal.output(0).size() - terminal.output(logIndex).size(); };
        bytes.caller = changeBytes(all.substr(offset(mark), offset(replies[0]) - offset(mark)));
        bytes.reprompt = changeBytes(all.substr(offset(replies[0]), offset(replies[1]) - offset(replies[0])));
    }
    return bytes;
}

TEST(ScreenBytes, Cp437ScreensFitTheirBudgets) {
    ScreenBytes bytes = runScreens(Emulator::SyncTerm, "cp437");
    EXPECT_LE(bytes.welcome, 1200u);
    EXPECT_LE(bytes.clock, 450u);
    EXPECT_LE(bytes.caller, 700u);
    EXPECT_LE(bytes.reprompt, 150u);
}

TEST(ScreenBytes, Utf8ScreensTakeAtMostHalfOfWhatEveryCellCost) {
    // Sent cell by cell, the three screens took 2676, 1355 and 2645 bytes.
    ScreenBytes bytes = runScreens(Emulator::Xterm, "utf8");
    EXPECT_LE(bytes.welcome, 2676u / 2);
    EXPECT_LE(bytes.clock, 1355u / 2);
    EXPECT_LE(bytes.caller, 2645u / 2);
    EXPECT_LE(bytes.reprompt, 150u);
}

}  // namespace
}  // namespace qgate
