// The start on terminals whose answers come late or never: the first screen does not
// wait on silence, a long link costs one round trip, and an answer that comes after
// the first screen is learnt then, never taken as a key, and the screen is drawn
// again in the set, class and size it shows.
#include <gtest/gtest.h>

#include "door/attention_prompt.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

class LateAnswers : public ::testing::Test {
  protected:
    Utf8LocaleOnly locale;
};

ScriptedTerminalOptions answeringAfter(Emulator emulator, Clock::duration latency) {
    ScriptedTerminalOptions options;
    options.emulator = emulator;
    options.answerLatency = latency;
    return options;
}

// A screen of text in a few colours, with box drawing, sent as the first frame.
void drawFirstScreen(ScriptedConsole& session) {
    clearScreen(session.console);
    setColor(session.console, 14, 1);
    printText(session.console, "\xC9\xCD\xCD\xCD\xBB Welcome \xB0\xB1\xB2\xDB", PrintEnd::NewLine);
    setColor(session.console, 9);
    locate(session.console, 24, 70);
    printText(session.console, "bottom row", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
}

std::string repeatedText(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Reads what has come by now, as a wait of the door would.
void learnWhatCame(ScriptedConsole& session, Clock::duration wait) {
    session.terminal.idle(wait);
    ASSERT_TRUE(pumpInputOnce(session.console, session.terminal.now(), InputNeed::Answers));
    bringTerminalUpToDate(session.console);
}

TEST_F(LateAnswers, ASilentTerminalSeesTheFirstScreenWithinHalfASecond) {
    ScriptedConsole session(answeringAfter(Emulator::Silent, 2ms));
    Clock::time_point start = session.terminal.now();
    session.open();
    drawFirstScreen(session);
    EXPECT_LT(session.terminal.now() - start, 500ms);
    EXPECT_TRUE(session.terminal.screen.rowText(1).starts_with("╔═══╗ Welcome ░▒▓█"));
}

TEST_F(LateAnswers, ALongLinkCostsOneRoundTripBeforeTheFirstScreen) {
    ScriptedConsole session(answeringAfter(Emulator::Xterm, 300ms));
    Clock::time_point start = session.terminal.now();
    session.open();
    drawFirstScreen(session);
    EXPECT_LT(session.terminal.now() - start, 300ms + 50ms) << "the probe's report is not waited for";
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::Vt);
    learnWhatCame(session, 1s);
    EXPECT_EQ(session.console.profile.charsetSource, CharsetSource::Measured);
    EXPECT_EQ(session.console.profile.charset, Charset::Utf8);
    EXPECT_EQ(session.drift(), "");
}

// DA1 two seconds late: a VT-class terminal after all, its answer no key.
TEST_F(LateAnswers, AVtTerminalAnsweringTwoSecondsLateIsClassedVtWithNoKeyTaken) {
    ScriptedConsole session(answeringAfter(Emulator::Xterm, 2s));
    session.open();
    drawFirstScreen(session);
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::AnsiSys) << "nothing is known yet";
    int colorCycle = 0;
    Clock::time_point keyAt = session.terminal.now() + 5s;
    session.terminal.at(keyAt, "x");
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    EXPECT_GE(session.terminal.now(), keyAt) << "the prompt ended on the answer";
    EXPECT_TRUE(session.console.input.keys.keys.empty());
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::Vt);
    EXPECT_TRUE(session.console.mirror.options.features.privateModes);
    EXPECT_EQ(session.console.mirror.options.bright, BrightColors::AixtermSgr);
    EXPECT_EQ(session.drift(), "");
}

TEST_F(LateAnswers, LateAnswersStillDecideTheCharsetAndTheScreenIsDrawnAgainInIt) {
    struct Case {
        const char* name;
        AnswerTiming timing;
        Clock::duration latency;
        Clock::duration gap;
    } cases[] = {
        {"a round trip of 1.2 s", AnswerTiming::Whole, 600ms, 30ms},
        {"300 bps: the requests cross in a second, the answers byte by byte", AnswerTiming::ByteByByte, 1s, 33ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTerminalOptions options = answeringAfter(Emulator::Xterm, c.latency);
        options.answerTiming = c.timing;
        options.answerGap = c.gap;
        ScriptedConsole session(options);
        session.terminal.screen.utf8 = false;  // an 8-bit terminal, in a UTF-8 locale
        session.open();
        drawFirstScreen(session);
        for (int i = 0; i < 10; ++i) learnWhatCame(session, 1s);
        EXPECT_EQ(session.console.profile.charset, Charset::Cp437);
        EXPECT_EQ(session.console.profile.charsetSource, CharsetSource::Measured);
        // Drawn again in CP437: the 8-bit terminal shows the glyphs, not UTF-8's bytes.
        EXPECT_TRUE(session.terminal.screen.rowText(1).starts_with("╔═══╗ Welcome ░▒▓█"))
            << session.terminal.screen.rowText(1);
        EXPECT_TRUE(session.console.input.keys.keys.empty());
    }
}

TEST_F(LateAnswers, ALateCTermAnswerRedrawsInCp437WithDoorWay) {
    ScriptedConsole session(answeringAfter(Emulator::SyncTerm, 1s));
    session.open();
    drawFirstScreen(session);
    learnWhatCame(session, 2s);
    EXPECT_EQ(session.console.profile.terminalClass, TerminalClass::CTerm);
    EXPECT_EQ(session.console.profile.charset, Charset::Cp437);
    EXPECT_TRUE(session.terminal.screen.doorWay);
    EXPECT_EQ(session.drift(), "");
    EXPECT_TRUE(session.console.input.keys.keys.empty());
}

TEST_F(LateAnswers, ALateSizeThatDiffersIsDrawnWithin) {
    ScriptedTerminalOptions options = answeringAfter(Emulator::Xterm, 1s);
    options.rows = 24;
    ScriptedConsole session(options);
    session.open();
    drawFirstScreen(session);
    learnWhatCame(session, 3s);
    EXPECT_TRUE(session.console.profile.sizeKnown);
    EXPECT_EQ(session.console.mirror.options.features.rows, 24);
    locate(session.console, 23, 1);
    printText(session.console, "row 23", PrintEnd::Stay);
    bringTerminalUpToDate(session.console);
    EXPECT_EQ(session.terminal.screen.rowText(23).substr(0, 6), "row 23");
    EXPECT_EQ(session.drift(), "");
}

// A VT-class terminal is asked whether it draws REP, next to the probe: the frames
// use REP where it moved on for it and never where it did not; the ANSI.SYS class is
// never asked, since it would show the sequence.
TEST_F(LateAnswers, RepeatOnlyWhereTheTerminalShowedItDrawsIt) {
    struct Case {
        const char* name;
        Emulator emulator;
        bool ignoresRepeat;
        bool repeatUsed;
    } cases[] = {
        {"VT class drawing REP (xterm.js, tmux, kitty)", Emulator::Xterm, false, true},
        {"VT class ignoring REP (pyte, libvterm)", Emulator::Xterm, true, false},
        {"ANSI.SYS class", Emulator::AnsiSys, false, false},
        {"answers the cursor position only", Emulator::CprOnly, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session(answeringAfter(c.emulator, 2ms));
        session.terminal.screen.ignoresRepeat = c.ignoresRepeat;
        session.open();
        std::size_t mark = session.terminal.mark();
        clearScreen(session.console);
        printText(session.console, std::string(78, '\xC4'), PrintEnd::NewLine);
        EXPECT_EQ(pollKey(session.console), "");
        EXPECT_EQ(session.console.mirror.options.features.repeat, c.repeatUsed);
        std::string frame = session.terminal.output(mark);
        EXPECT_EQ(frame.find("b") != std::string::npos && frame.find("\x1B[77b") != std::string::npos, c.repeatUsed);
        EXPECT_EQ(session.terminal.screen.rowText(1).substr(0, 3 * 78), repeatedText("─", 78));
        EXPECT_TRUE(session.terminal.screen.unknownSequences.empty());
        EXPECT_EQ(session.terminal.screen.junkCells(), 0);
    }
}

}  // namespace
}  // namespace qgate
