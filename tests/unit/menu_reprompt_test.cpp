// The replies that bring the protocol menu back, against the list written out
// here in full: every one of them does, and every other single byte does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "door/protocol_menu.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

// clang-format off
constexpr std::string_view menuComesBack[] = {
    "",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "O", "Q", "R", "S", "T", "U", "V", "W",
    "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "/", "?", ".", ",", "<", ">", ":", ";", "'", "[", "]",
    "{", "}",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "\\", "`", "|", "~",
};
// clang-format on
static_assert(std::size(menuComesBack) == 59);

TEST(MenuReprompt, EveryListedReplyBringsTheMenuBack) {
    for (std::string_view reply : menuComesBack) {
        SCOPED_TRACE("reply \"" + std::string(reply) + "\"");
        EXPECT_TRUE(bringsMenuBack(std::string(reply)));
    }
}

TEST(MenuReprompt, EveryOtherSingleByteEndsTheMenu) {
    for (int code = 1; code <= 255; ++code) {
        const std::string reply(1, static_cast<char>(code));
        if (std::find(std::begin(menuComesBack), std::end(menuComesBack), reply) != std::end(menuComesBack)) continue;
        SCOPED_TRACE("byte " + std::to_string(code));
        EXPECT_FALSE(bringsMenuBack(reply));
    }
}

// Replies typed ahead, "a" and three Enters at once: the menu comes back four times,
// and every frame the caller gets shows a whole re-prompt, the menu line with the
// prompt under it, never the cleared screen or the menu line alone.
TEST(MenuReprompt, RepliesTypedAheadSendOneWholeFramePerReprompt) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session;
    session.open();
    clearScreen(session.console);
    ScriptedTerminal& terminal = session.terminal;
    terminal.after(1s, "a\r\r\r");
    terminal.after(2s, "x\r");
    int chunks = 0;
    terminal.beforeScriptedInput = [&] { ++chunks; };
    int frames = 0;
    std::vector<std::string> torn;
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (chunks >= 2 || entry.bytes.empty()) return;
        ++frames;
        bool menuLine = false;
        bool promptLine = false;
        for (int row = 1; row <= terminal.screen.rows; ++row) {
            std::string text = terminal.screen.rowText(row);
            menuLine |= text.starts_with("Press Z for Zmodem, Y for Ymodem, or P for Puma.");
            promptLine |= text.starts_with("Enter Desired Protocol [Z,Y,P]:");
        }
        if (!menuLine || !promptLine)
            torn.push_back(std::string("frame ") + std::to_string(frames) + (menuLine ? "" : " without the menu line") +
                           (promptLine ? "" : " without the prompt"));
    };
    DoorConfig config;
    DropFileInfo dropFile;
    std::string menuReply;
    runProtocolMenu(session.console, config, dropFile, menuReply);
    terminal.afterWrite = nullptr;
    EXPECT_EQ(menuReply, "X");
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn frames, the first: " << torn.front();
    RecordProperty("frames", std::to_string(frames));
    EXPECT_LE(frames, 1 + 4 + 1) << "the first prompt, one frame per re-prompt, the end of the last reply";
}

}  // namespace
}  // namespace qgate
