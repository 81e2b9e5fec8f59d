// runAttentionPrompt itself, on a scripted terminal: the colours it draws, one
// frame each, where its line stands, the counter it leaves, and the key that ends it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/attention_prompt.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

class AttentionPromptTest : public ::testing::Test {
  protected:
    ScopedEnvironment environment;
    // Runs before each test body, so the character set is fixed before the body opens its console.
    void SetUp() override { environment.set("QGATE_CHARSET", "utf8"); }
};

struct PromptOutcome {
    std::vector<int> frameColours;  // the prompt's first character's colour in each frame that drew it
    int glyphFrames = 0;
};

// Runs the prompt with the key typed before it starts (`framesBeforeKey` 0), or while
// frame `framesBeforeKey` - 1 shows, so that the wait of frame `framesBeforeKey` has it.
PromptOutcome runWithKeyAfter(ScriptedConsole& session, const AttentionPrompt& prompt, int& colorCycle,
                              int framesBeforeKey, const std::string& key, int sampleRow, int sampleColumn) {
    if (framesBeforeKey == 1) throw std::logic_error("the first frame's slot depends on what came before");
    PromptOutcome outcome;
    ScriptedTerminal& terminal = session.terminal;
    if (framesBeforeKey == 0) terminal.type(key);
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (entry.glyphs == 0) return;
        ++outcome.glyphFrames;
        outcome.frameColours.push_back(terminal.screen.at(sampleRow, sampleColumn).attribute);
        if (outcome.glyphFrames + 1 == framesBeforeKey) terminal.typeBeforeNextFrame(key);
    };
    runAttentionPrompt(session.console, prompt, colorCycle);
    terminal.afterWrite = nullptr;
    return outcome;
}

TEST_F(AttentionPromptTest, KeyWaitingAtTheStartEndsItWithNothingDrawn) {
    ScriptedConsole session;
    session.open();
    int colorCycle = 6;
    // Taken after open(), so the search below sees only what the prompt itself wrote, not the
    // start-up.
    std::size_t mark = session.terminal.mark();
    PromptOutcome outcome = runWithKeyAfter(session, afterWelcomePrompt, colorCycle, 0, "k", 18, 18);
    EXPECT_EQ(outcome.glyphFrames, 0);
    EXPECT_EQ(colorCycle, 6);
    EXPECT_EQ(session.console.screen.foreground, 7) << "no colour set";
    EXPECT_EQ(session.terminal.output(mark).find("Hit any key"), std::string::npos);
    EXPECT_EQ(pollKey(session.console), "") << "the key was consumed";
}

struct ColourCase {
    const char* name;
    // The colour drawn last, not the next one: 0 makes the first frame colour 1, and 13 makes it
    // 14.
    int startCycle;
    int frames;  // drawn before the key comes
    std::vector<int> colours;
    int endCycle;
};

// clang-format off
const ColourCase colourCases[] = {
    {"first prompt, key at the third poll", 0,  2, {1, 2},          2},
    {"second prompt goes on from 2",        2,  3, {3, 4, 5},       5},
    {"after 15 comes 1, never 0",           13, 4, {14, 15, 1, 2},  2},
    {"a whole round",                       0,  16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}, 1},
};
// clang-format on

TEST_F(AttentionPromptTest, EachPassDrawsTheNextColourInAFrameOfItsOwn) {
    for (const ColourCase& c : colourCases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session;
        session.open();
        setColor(session.console, 7, 4);  // the prompt sets background 0 itself
        int colorCycle = c.startCycle;
        PromptOutcome outcome = runWithKeyAfter(session, afterWelcomePrompt, colorCycle, c.frames, " ", 18, 18);
        std::vector<int> colours;
        for (int attribute : outcome.frameColours) {
            // 0x70 masks the three background bits and 0x0F the foreground with its bright bit:
            // attribute 0x0E is background 0, colour 14.
            EXPECT_EQ(attribute & 0x70, 0) << "background 0";
            colours.push_back(attribute & 0x0F);
        }
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(colorCycle, c.endCycle);
        EXPECT_EQ(session.console.screen.foreground, c.endCycle) << "the last colour stays set";
        EXPECT_EQ(session.console.screen.background, 0);
        EXPECT_EQ(session.drift(), "");
    }
}

struct PlaceCase {
    const char* name;
    const AttentionPrompt* prompt;
    // The text read between these columns must equal the whole promptText, so a prompt of another
    // length or place needs new numbers here.
    int textRow, firstColumn, lastColumn;
    int cursorRow, cursorColumn;
};

const PlaceCase placeCases[] = {
    {"afterWelcomePrompt", &afterWelcomePrompt, 18, 1, 62, 19, 1},
    {"afterClockPrompt", &afterClockPrompt, 21, 4, 58, 23, 1},
};

TEST_F(AttentionPromptTest, LineStandsWhereThePromptSaysAndTheCursorEndsBelowIt) {
    for (const PlaceCase& c : placeCases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session;
        session.open();
        clearScreen(session.console);
        int colorCycle = 0;
        // The outcome is dropped here, so the sample cell needs only to exist.
        runWithKeyAfter(session, *c.prompt, colorCycle, 3, "\x1BOP", c.textRow, c.firstColumn + 16);
        const TerminalScreen& shown = session.terminal.screen;
        std::string text(c.prompt->promptText);
        EXPECT_EQ(shown.rowText(c.textRow, c.firstColumn, c.lastColumn), text);
        // The screen was cleared first, so a prompt that strayed shows up as text in another row.
        for (int row = 1; row <= 25; ++row) {
            if (row == c.textRow) continue;
            EXPECT_EQ(shown.rowText(row), padded("")) << "row " << row;
        }
        EXPECT_EQ(session.console.screen.row, c.cursorRow);
        EXPECT_EQ(session.console.screen.column, c.cursorColumn);
    }
}

TEST_F(AttentionPromptTest, KeysThatPollKeyDropsDoNotEndIt) {
    // Ctrl+Up and Alt+Enter come after the first frame and are dropped; the F1 while
    // the second shows ends the prompt with the third.
    ScriptedConsole session;
    session.open();
    ScriptedTerminal& terminal = session.terminal;
    int frames = 0;
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (entry.glyphs == 0) return;
        ++frames;
        if (frames == 1) terminal.type("\x1B[1;5A\x1B\r");
        if (frames == 2) terminal.typeBeforeNextFrame("\x1BOP");
        if (frames > 3) throw std::runtime_error("the F1 did not end the prompt");
    };
    int colorCycle = 0;
    runAttentionPrompt(session.console, afterClockPrompt, colorCycle);
    terminal.afterWrite = nullptr;
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(colorCycle, 3);
    EXPECT_EQ(pollKey(session.console), "");
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// Output redirected, keys from the terminal: every pass prints the line again on the
// stream, as on the screen, and the passes go at the frame rate.
TEST(AttentionPromptStream, EveryPassWritesTheLineAtTheFrameRate) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.outputIsTerminal = false});
    session.open();
    session.terminal.after(1s, "k");
    int colorCycle = 0;
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    std::string stream = session.terminal.output();
    std::string pass = std::string(afterWelcomePrompt.promptText) + "\r\n";
    int passes = 0;
    for (std::size_t at = stream.find(pass); at != std::string::npos; at = stream.find(pass, at + 1)) ++passes;
    RecordProperty("passes", std::to_string(passes));
    EXPECT_GE(passes, 10) << "the line on every pass";
    EXPECT_LE(passes, 1s / framePeriod + 2) << "the passes at the frame rate";
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// What the port sees between two frames of the prompt, and how far apart they go.
struct FrameWaits {
    std::vector<int> colours;
    std::vector<Clock::duration> gaps;  // from one frame to the next
    std::vector<ScriptedTerminal::Waits> waits;
    std::vector<int> statusRequests;
};

// Runs the prompt for `frames` frames, the key coming while the last but one shows.
FrameWaits runFrames(ScriptedConsole& session, int frames) {
    FrameWaits run;
    ScriptedTerminal& terminal = session.terminal;
    std::optional<Clock::time_point> last;
    ScriptedTerminal::Waits before = terminal.waits;
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (entry.glyphs == 0) return;
        run.colours.push_back(terminal.screen.at(18, 18).attribute & 0x0F);
        run.statusRequests.push_back(entry.statusRequests);
        if (last) run.gaps.push_back(entry.at - *last);
        last = entry.at;
        const ScriptedTerminal::Waits& now = terminal.waits;
        run.waits.push_back({now.reads - before.reads, now.sleeps - before.sleeps, now.wakes - before.wakes});
        before = now;
        if (static_cast<int>(run.colours.size()) + 1 == frames) terminal.typeBeforeNextFrame(" ");
    };
    int colorCycle = 0;
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    terminal.afterWrite = nullptr;
    return run;
}

struct WaitCase {
    const char* name;
    ScriptedTerminalOptions options;
    Clock::duration gap;  // between frames
    int portCalls;        // reads and sleeps a frame
    bool asks;            // each frame asks for the terminal's status
};

// clang-format off
const WaitCase waitCases[] = {
    {"answers within the frame period: sleeps to the slot, then reads",
     {.answerLatency = 2ms},                            framePeriod, 2, true},
    {"answers after the frame period: the frame follows the answer",
     {.answerLatency = 30ms},                           30ms,        2, true},
    {"answers no status request: the frame rate alone",
     {.emulator = Emulator::NoStatus},                  framePeriod, 1, false},
};
// clang-format on

TEST(AttentionPromptWaits, EachFrameWakesTheDoorOnce) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    for (const WaitCase& c : waitCases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session(c.options);
        session.open();
        FrameWaits run = runFrames(session, 20);
        std::vector<int> colours;
        for (int i = 1; i <= 20; ++i) colours.push_back(i > 15 ? i - 15 : i);
        EXPECT_EQ(run.colours, colours) << "every colour in a frame of its own";
        // The first frames still teach the pacer the link; from the fifth on it is steady,
        // up to the last, whose wait the key comes in.
        ASSERT_EQ(run.waits.size(), 20u);
        for (std::size_t i = 4; i + 1 < run.waits.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            EXPECT_EQ(run.gaps[i - 1], c.gap);
            EXPECT_EQ(run.waits[i].wakes, 1);
            EXPECT_EQ(run.waits[i].reads + run.waits[i].sleeps, c.portCalls);
            EXPECT_EQ(run.statusRequests[i], c.asks ? 1 : 0);
        }
    }
}

// On a link whose answers let each frame go as they come, a key typed as a frame is
// seen comes right behind that frame's answer: the poll that sends the next frame
// takes it, and the prompt ends with that frame.
TEST(AttentionPromptWaits, AKeyRightBehindAnAnswerIsTakenWithTheFrameTheAnswerLetGo) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.answerLatency = 30ms, .writeTakes = 10us});
    session.open();
    ScriptedTerminal& terminal = session.terminal;
    int frames = 0;
    terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
        if (entry.glyphs == 0) return;
        if (++frames == 5) terminal.at(entry.at + 30ms + 1us, " ");
    };
    int colorCycle = 0;
    runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle);
    terminal.afterWrite = nullptr;
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(colorCycle, 6);
}

// Answers taken at the slot came at some time before it: they do not make the link
// look as slow as the frame period.
TEST(AttentionPromptWaits, AnswersTakenAtTheSlotLeaveTheLinkAsMeasured) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    ScriptedConsole session({.answerLatency = 2ms});
    session.open();
    runFrames(session, 30);
    EXPECT_LT(session.console.mirror.pacer.roundTrip, framePeriod / 2);
}

// A hang-up ends the prompt as it comes, even while the door sleeps to a frame's slot;
// a terminal that goes away ends it within two frames.
TEST(AttentionPromptWaits, AHangupEndsItAtOnceAndATerminalGoneWithinTwoFrames) {
    ScopedEnvironment environment;
    environment.set("QGATE_CHARSET", "utf8");
    for (bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "hang-up signal" : "input ends");
        ScriptedConsole session({.answerLatency = 2ms});
        session.open();
        Clock::time_point end = session.terminal.now() + 1s + 5ms;
        if (signal)
            session.terminal.hangUpAt(end);
        else
            session.terminal.endInputAt(end);
        int colorCycle = 0;
        EXPECT_THROW(runAttentionPrompt(session.console, afterWelcomePrompt, colorCycle), NormalEnd);
        EXPECT_GE(session.terminal.now(), end);
        // The last answer read as its slot comes may still be the gone terminal's.
        EXPECT_LE(session.terminal.now(), end + (signal ? 0ms : 2 * framePeriod));
    }
}

}  // namespace
}  // namespace qgate
