// Keys around a terminal's answers and Alt+Esc: a NUL (Ctrl+2, Ctrl+Space) is a key
// however many status answers the frames bring, except the one a terminal sends right
// behind its device attributes; ESC ESC, Alt+Esc, is no key at all.
#include <gtest/gtest.h>

#include <random>

#include "door/attention_prompt.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

TEST(KeysBesideAnswers, ANulEndsThePromptWhileEveryFrameIsAnswered) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.emulator = Emulator::Xterm});
    session.open();
    clearScreen(session.console);
    int colorCycle = 0;
    // Typed among the answers to the frames' status requests, within a second of the last.
    Clock::time_point keyAt = session.terminal.now() + 500ms;
    session.terminal.at(keyAt, std::string(1, '\0'));
    session.terminal.at(keyAt + 3s, "x");
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    EXPECT_LT(session.terminal.now(), keyAt + 1s) << "the NUL was taken for part of an answer";
    EXPECT_GT(session.terminal.screen.statusRequests, 10);
}

TEST(KeysBesideAnswers, TheNulBehindADeviceAnswerIsNoKey) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    // Qodem's ANSI mode: DA1 cut short, a NUL right behind it.
    ScriptedConsole session({.emulator = Emulator::AnsiSys});
    session.open();
    session.terminal.idle(2s);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_TRUE(session.console.input.keys.keys.empty());
}

TEST(KeysBesideAnswers, AltEscIsNoKey) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.emulator = Emulator::Xterm});
    session.open();
    clearScreen(session.console);
    int colorCycle = 0;
    Clock::time_point altEscAt = session.terminal.now() + 300ms;
    session.terminal.at(altEscAt, "\x1B\x1B");
    session.terminal.at(altEscAt + 2s, "x");
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    EXPECT_GE(session.terminal.now(), altEscAt + 2s) << "Alt+Esc ended the prompt";
}

// Device answers of 300 and 5,000 bytes, as a hostile or broken terminal sends them,
// come while the start's request is outstanding: the welcome prompt ends on the key
// typed for it, and nothing of the answers is left as keys.
TEST(KeysBesideAnswers, LongDeviceAnswersTypeNothing) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    for (std::size_t length : {300u, 5000u}) {
        SCOPED_TRACE(length);
        ScriptedConsole session({.emulator = Emulator::Silent});
        session.open();
        clearScreen(session.console);
        std::string answer = "\x1B[?1";
        while (answer.size() < length - 1) answer += ";2";
        answer += 'c';
        Clock::time_point answerAt = session.terminal.now() + 100ms;
        session.terminal.at(answerAt, answer);
        session.terminal.at(answerAt + 2s, "x");
        int colorCycle = 0;
        runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
        EXPECT_GE(session.terminal.now(), answerAt + 2s) << "the prompt ended on the answer";
        EXPECT_TRUE(session.console.input.keys.keys.empty());
    }
}

// A fast flood of random bytes at the reply prompt (no CR, LF, ESC or Ctrl+C, 4 KB
// writes) never ends the door with the break: UTF-8 in it may spell the picture of
// Ctrl+C (♥) or of Enter (♪), which are glyphs to type, not those keys.
TEST(KeysBesideAnswers, ARandomFloodAtTheReplyPromptNeverBreaks) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.emulator = Emulator::Xterm});
    session.open();
    clearScreen(session.console);
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    Clock::time_point at = session.terminal.now() + 50ms;
    for (int write = 0; write < 64; ++write) {
        std::string chunk;
        while (chunk.size() < 4096) {
            auto b = static_cast<char>(byte(random));
            if (b == '\r' || b == '\n' || b == '\x1B' || b == '\x03') continue;
            chunk += b;
        }
        // Pictures of the keys that act, split across writes now and then.
        if (write % 8 == 3) chunk += "\xE2\x99\xA5\xE2\x99\xAA\xE2\x97\x98\xE2\x99";
        if (write % 8 == 4) chunk.insert(0, "\xA5");
        session.terminal.at(at, chunk);
        at += 1ms;
    }
    session.terminal.at(at + 1s, "\r");
    bool broke = false;
    try {
        inputLine(session.console, "Reply", QuestionMark::Yes, LineEndAfterReply::Yes);
    } catch (const BreakEnd&) {
        broke = true;
    }
    EXPECT_FALSE(broke) << "*Break*";
}

}  // namespace
}  // namespace qgate
