// What the door's screens cost on the caller's link: each screen change through the
// real console and renderer, counted from the frame that erases the old screen to
// the end of the new one, and shown right on the terminal. The test prints the
// figures of every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/attention_prompt.h"
#include "door/caller_screen.h"
#include "door/clock_screen.h"
#include "door/protocol_menu.h"
#include "door/welcome_screen.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

constexpr std::string_view statusRequest = "\x1B[5n";

// The bytes of `output` without the frames' status requests.
std::size_t withoutRequests(std::string_view output) {
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t request = output.find(statusRequest, at);
        if (request == std::string::npos) request = output.size();
        bytes += request - at;
        at = request + statusRequest.size();
    }
    return bytes;
}

// The bytes from the frame holding the first ED on (all of them when the change has
// none), without the frames' status requests.
std::size_t changeBytes(const std::string& output) {
    std::size_t erase = output.find("\x1B[2J");
    if (erase == std::string::npos) return withoutRequests(output);  // drawn over the old screen
    std::size_t start = output.rfind(statusRequest, erase);
    start = start == std::string::npos ? 0 : start + statusRequest.size();
    return withoutRequests(std::string_view(output).substr(start));
}

struct ScreenBytes {
    std::size_t welcome, clock, caller, reprompt;
    std::size_t colourCycle;  // the largest frame of the prompt after the welcome screen, after its first
};

struct Run {
    const char* name;
    Emulator emulator;
    const char* charset;
    bool repeat;
};

ScreenBytes runScreens(const Run& run) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", run.charset);
    ScriptedConsole session({.emulator = run.emulator});
    ScriptedTerminal& terminal = session.terminal;
    TextConsole& console = session.console;
    session.open();
    console.mirror.options.features.repeat = run.repeat;
    ScreenBytes bytes{};

    std::size_t mark = terminal.mark();
    showWelcomeScreen(console);
    bringTerminalUpToDate(console);
    bytes.welcome = changeBytes(terminal.output(mark));
    EXPECT_EQ(session.drift(), "") << "welcome";

    // The prompt under the welcome screen, drawn in a new colour each frame.
    std::vector<std::size_t> frames;
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (entry.glyphs == 0) return;
        frames.push_back(withoutRequests(entry.bytes));
        if (frames.size() == 3) terminal.typeBeforeNextFrame("k");
    };
    int colorCycle = 1;
    runAttentionPrompt(console, afterWelcomePrompt, colorCycle);
    terminal.afterWrite = nullptr;
    EXPECT_EQ(frames.size(), 4u);
    for (std::size_t frame = 1; frame < frames.size(); ++frame)
        bytes.colourCycle = std::max(bytes.colourCycle, frames[frame]);
    EXPECT_EQ(session.drift(), "") << "prompt";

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
        auto offset = [&](std::size_t logIndex) {
            return terminal.output(0).size() - terminal.output(logIndex).size();
        };
        bytes.caller = changeBytes(all.substr(offset(mark), offset(replies[0]) - offset(mark)));
        // The menu comes back in two frames, the first with its own clear: all of them count.
        bytes.reprompt = withoutRequests(all.substr(offset(replies[0]), offset(replies[1]) - offset(replies[0])));
    }
    EXPECT_EQ(terminal.screen.unknownSequences, std::vector<std::string>{});
    std::printf("%-22s welcome %4zu  prompt frame %3zu  welcome->clock %4zu  clock->caller %4zu  menu again %3zu\n",
                run.name, bytes.welcome, bytes.colourCycle, bytes.clock, bytes.caller, bytes.reprompt);
    return bytes;
}

constexpr Run cp437Run{"CP437 (SyncTERM)", Emulator::SyncTerm, "cp437", false};
constexpr Run cp437RepeatRun{"CP437 (SyncTERM), REP", Emulator::SyncTerm, "cp437", true};
constexpr Run utf8Run{"UTF-8 (xterm)", Emulator::Xterm, "utf8", false};
constexpr Run utf8RepeatRun{"UTF-8 (xterm), REP", Emulator::Xterm, "utf8", true};

// Before colours went by their changes alone, blanks compared by what shows and REP
// came, these runs measured the CP437 screens at 977, 273 and 506 bytes, a prompt
// frame at 66 and the menu again at 202 (UTF-8: 1281, 405, 818, 66 and 202).
TEST(ScreenBytes, Cp437ScreensFitTheirBudgets) {
    ScreenBytes bytes = runScreens(cp437Run);
    EXPECT_LE(bytes.welcome, 1000u);
    EXPECT_LE(bytes.clock, 200u);
    EXPECT_LE(bytes.caller, 500u);
    EXPECT_LE(bytes.colourCycle, 58u);
    EXPECT_LE(bytes.reprompt, 150u);
}

TEST(ScreenBytes, Cp437ScreensWithRepeatFitTheirBudgets) {
    ScreenBytes bytes = runScreens(cp437RepeatRun);
    EXPECT_LE(bytes.welcome, 880u);
    EXPECT_LE(bytes.clock, 150u);
    EXPECT_LE(bytes.caller, 380u);
    EXPECT_LE(bytes.colourCycle, 58u);
    EXPECT_LE(bytes.reprompt, 150u);
}

TEST(ScreenBytes, Utf8ScreensTakeAtMostHalfOfWhatEveryCellCost) {
    // Sent cell by cell, the three screens took 2676, 1355 and 2645 bytes.
    ScreenBytes bytes = runScreens(utf8Run);
    EXPECT_LE(bytes.welcome, 2676u / 2);
    EXPECT_LE(bytes.clock, 1355u / 2);
    EXPECT_LE(bytes.caller, 2645u / 2);
    EXPECT_LE(bytes.reprompt, 150u);
}

// Each box glyph takes three bytes in UTF-8; with REP the screens still cost at most
// a tenth more than CP437 on a terminal without REP.
TEST(ScreenBytes, Utf8ScreensWithRepeatCostAtMostATenthMoreThanCp437) {
    ScreenBytes utf8 = runScreens(utf8RepeatRun);
    ScreenBytes cp437 = runScreens(cp437Run);
    EXPECT_LE(utf8.welcome * 10, cp437.welcome * 11);
    EXPECT_LE(utf8.clock * 10, cp437.clock * 11);
    EXPECT_LE(utf8.caller * 10, cp437.caller * 11);
    EXPECT_LE(utf8.colourCycle * 10, cp437.colourCycle * 11);
}

}  // namespace
}  // namespace qgate
