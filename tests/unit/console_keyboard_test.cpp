// pollKey and sleepOrKey through the real console on a scripted terminal with
// a fake clock: tick counts of timed waits, what ends a wait, what pollKey
// reports, and redirected input.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "door/program_end.h"
#include "tests/support/scripted_terminal.h"

namespace qgate {
namespace {

using Strings = std::vector<std::string>;

// Two characters: 0 and a scan code, as pollKey reports an extended key.
std::string extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F)
            out += "\\x" + std::to_string(c) + " ";
        else
            out += static_cast<char>(c);
    }
    return "\"" + out + "\"";
}

class ConsoleKeyboard : public ::testing::Test {
  protected:
    ScopedEnvironment environment;
    void SetUp() override { environment.set("QGATE_CHARSET", "utf8"); }
};

// Keys pollKey reports one after another until it reports none.
Strings drainKeys(TextConsole& console) {
    Strings keys;
    for (int i = 0; i < 20; ++i) {
        std::string key = pollKey(console);
        if (key.empty()) break;
        keys.push_back(key);
    }
    return keys;
}

// A timed wait of T ticks lasts between T - 1 and T ticks.
void expectWaitOfTicks(Clock::time_point begin, Clock::time_point end, int ticks) {
    double waited = ticksBetween(begin, end);
    EXPECT_GE(waited, ticks - 1 - 1e-6);
    EXPECT_LE(waited, ticks + 1e-6);
}

struct TimedWaitCase {
    std::int32_t seconds;
    int ticks;
};

// 18 n + n div 5, plus 1 when n mod 5 is 3 or 4.
// clang-format off
constexpr TimedWaitCase timedWaits[] = {
    {1, 18},   {2, 36},   {3, 55},   {4, 73},   {5, 91},
    {8, 146},  {10, 182}, {60, 1092}, {3600, 65520},
};
// clang-format on

// Where in the tick the wait starts, counted from the end of openConsole.
const Clock::duration startPhases[] = {
    0ns, 1ns, 1ms, 27ms, 27465us, 54ms, 54900us, 1s + 13ms, 100s + 40ms,
};

TEST_F(ConsoleKeyboard, TimedWaitLastsBetweenOneTickLessAndItsTicks) {
    for (const TimedWaitCase& wait : timedWaits) {
        for (Clock::duration phase : startPhases) {
            SCOPED_TRACE("sleepOrKey(" + std::to_string(wait.seconds) + ") starting " + std::to_string(phase.count()) +
                         " ns after the start");
            ScriptedConsole session;
            session.open();
            session.terminal.idle(phase);
            Clock::time_point begin = session.terminal.now();
            sleepOrKey(session.console, wait.seconds);
            double ticks = ticksBetween(begin, session.terminal.now());
            EXPECT_GE(ticks, wait.ticks - 1 - 1e-6);
            EXPECT_LE(ticks, wait.ticks + 1e-6);
            EXPECT_EQ(pollKey(session.console), "");
        }
    }
}

// The longest timed waits: a day, and 131071 s (about 36 hours).
TEST_F(ConsoleKeyboard, LongestTimedWaitsKeepTheirTicks) {
    const TimedWaitCase longWaits[] = {{86400, 1572480}, {131071, 2385492}};
    for (const TimedWaitCase& wait : longWaits) {
        SCOPED_TRACE("sleepOrKey(" + std::to_string(wait.seconds) + ")");
        ScriptedConsole session;
        session.open();
        Clock::time_point begin = session.terminal.now();
        sleepOrKey(session.console, wait.seconds);
        double ticks = ticksBetween(begin, session.terminal.now());
        EXPECT_GE(ticks, wait.ticks - 1 - 1e-6);
        EXPECT_LE(ticks, wait.ticks + 1e-6);
    }
}

// A caller may leave the door at a prompt for hours before the next wait.
TEST_F(ConsoleKeyboard, TimedWaitAfterHoursOfRunningKeepsItsTicks) {
    for (int hours : {1, 4, 5, 24, 100}) {
        SCOPED_TRACE(std::to_string(hours) + " hours after the start");
        ScriptedConsole session;
        session.open();
        session.terminal.idle(std::chrono::hours(hours));
        Clock::time_point begin = session.terminal.now();
        sleepOrKey(session.console, 5);
        double ticks = ticksBetween(begin, session.terminal.now());
        EXPECT_GE(ticks, 90 - 1e-6);
        EXPECT_LE(ticks, 91 + 1e-6);
    }
}

TEST_F(ConsoleKeyboard, WaitWithoutLimitEndsOnlyOnAKey) {
    for (std::int32_t seconds : {0, -1, -5, 131072, 131073, INT_MAX, INT_MIN}) {
        SCOPED_TRACE("sleepOrKey(" + std::to_string(seconds) + ")");
        {
            // Far beyond the longest timed wait (131071 s, about 36 hours).
            ScriptedConsole session;
            session.open();
            Clock::time_point keyAt = session.terminal.now() + std::chrono::hours(100);
            session.terminal.at(keyAt, "k");
            sleepOrKey(session.console, seconds);
            EXPECT_EQ(session.terminal.now(), keyAt);
            EXPECT_EQ(pollKey(session.console), "k");
        }
        {
            ScriptedConsole session;
            session.open();
            EXPECT_THROW(sleepOrKey(session.console, seconds), ScriptExhausted);
        }
    }
}

struct KeyDuringWait {
    const char* name;
    Emulator emulator;
    std::string input;
    Strings polledAfter;  // what pollKey then reports, key by key
};

// Every key going down ends the wait; the key stays queued, or, for keys that
// queue nothing or that pollKey drops, pollKey reports nothing.
const KeyDuringWait keysDuringWait[] = {
    {"a", Emulator::Xterm, "a", {"a"}},
    {"F1 (SS3 P)", Emulator::Xterm, "\x1BOP", {extended(59)}},
    {"Up (CSI A)", Emulator::Xterm, "\x1B[A", {extended(72)}},
    {"Ctrl+C", Emulator::Xterm, "\x03", {"\x03"}},
    {"Enter", Emulator::Xterm, "\r", {"\r"}},
    {"two keys typed at once", Emulator::Xterm, "xy", {"x", "y"}},
    {"Alt+Backspace (dropped)", Emulator::Xterm, "\x1B\x7F", {}},
    {"Alt+Enter (dropped)", Emulator::Xterm, "\x1B\r", {}},
    {"Ctrl+Up (dropped)", Emulator::Xterm, "\x1B[1;5A", {}},
    {"character 253 (dropped)", Emulator::Xterm, "\xC2\xB2", {}},
    {"kitty a", Emulator::Kitty, kittyPress('a'), {"a"}},
    {"kitty Left Shift alone", Emulator::Kitty, kittyPress(57441, 2), {}},
    {"kitty Right Ctrl alone", Emulator::Kitty, kittyPress(57448, 5), {}},
    {"kitty Caps Lock", Emulator::Kitty, kittyPress(57358), {}},
    {"kitty Ctrl+Pause (break key)", Emulator::Kitty, kittyPress(57362, 5), {}},
    {"kitty Pause (pause request)", Emulator::Kitty, kittyPress(57362), {}},
    {"kitty Ctrl+PrtSc (printer echo request)", Emulator::Kitty, kittyPress(57361, 5), {}},
};

TEST_F(ConsoleKeyboard, KeyDuringTimedWaitEndsItAtThatMoment) {
    for (const KeyDuringWait& key : keysDuringWait) {
        SCOPED_TRACE(key.name);
        ScriptedConsole session({.emulator = key.emulator});
        session.open();
        Clock::time_point begin = session.terminal.now();
        session.terminal.at(begin + 2s, key.input);
        sleepOrKey(session.console, 5);
        EXPECT_EQ(session.terminal.now(), begin + 2s);
        Clock::time_point returned = session.terminal.now();
        EXPECT_EQ(drainKeys(session.console), key.polledAfter);
        EXPECT_EQ(session.terminal.now(), returned) << "pollKey waited";
    }
}

TEST_F(ConsoleKeyboard, KeyEndsWaitWithoutLimit) {
    for (const KeyDuringWait& key : keysDuringWait) {
        SCOPED_TRACE(key.name);
        ScriptedConsole session({.emulator = key.emulator});
        session.open();
        Clock::time_point keyAt = session.terminal.now() + 600s;
        session.terminal.at(keyAt, key.input);
        sleepOrKey(session.console, 0);
        EXPECT_EQ(session.terminal.now(), keyAt);
        EXPECT_EQ(drainKeys(session.console), key.polledAfter);
    }
}

TEST_F(ConsoleKeyboard, LoneEscEndsWaitOnceItIsToldFromASequence) {
    ScriptedConsole session;
    session.open();
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 2s, "\x1B");
    sleepOrKey(session.console, 5);
    EXPECT_GE(session.terminal.now(), begin + 2s);
    EXPECT_LE(session.terminal.now(), begin + 2500ms);
    EXPECT_EQ(drainKeys(session.console), Strings{"\x1B"});
}

struct NotAKeyDown {
    const char* name;
    Emulator emulator;
    std::string input;
};

// Releases and the terminal's answers arrive as input but are no key going down.
const NotAKeyDown notKeyDowns[] = {
    {"kitty Shift release", Emulator::Kitty, "\x1B[57441;2:3u"},
    {"kitty Shift release, plain modifiers", Emulator::Kitty, kittyRelease(57441)},
    {"kitty a release", Emulator::Kitty, kittyRelease('a')},
    {"kitty Enter release", Emulator::Kitty, kittyRelease(13)},
    {"a late DSR answer", Emulator::Xterm, "\x1B[0n"},
    {"a late DA1 answer", Emulator::Xterm, "\x1B[?1;2c"},
    {"a late kitty flags answer", Emulator::Kitty, "\x1B[?27u"},
};

TEST_F(ConsoleKeyboard, ReleasesAndAnswersDoNotEndTheWait) {
    for (const NotAKeyDown& input : notKeyDowns) {
        SCOPED_TRACE(input.name);
        ScriptedConsole session({.emulator = input.emulator});
        session.open();
        Clock::time_point begin = session.terminal.now();
        session.terminal.at(begin + 1s, input.input);
        sleepOrKey(session.console, 5);
        double ticks = ticksBetween(begin, session.terminal.now());
        EXPECT_GE(ticks, 90 - 1e-6);
        EXPECT_LE(ticks, 91 + 1e-6);
        EXPECT_EQ(drainKeys(session.console), Strings{});
    }
}

struct TypedBefore {
    const char* name;
    std::string input;
    Strings polledAfter;
};

const TypedBefore typedBeforeWait[] = {
    {"a", "a", {"a"}},
    {"F1", "\x1BOP", {extended(59)}},
    {"two keys", "pq", {"p", "q"}},
};

TEST_F(ConsoleKeyboard, KeyTypedBeforeWaitDoesNotShortenIt) {
    for (const TypedBefore& key : typedBeforeWait) {
        SCOPED_TRACE(key.name);
        ScriptedConsole session;
        session.open();
        session.terminal.type(key.input);
        session.terminal.idle(10ms);  // typed a little before the call, not yet read by the console
        Clock::time_point begin = session.terminal.now();
        sleepOrKey(session.console, 1);
        double ticks = ticksBetween(begin, session.terminal.now());
        EXPECT_GE(ticks, 17 - 1e-6);
        EXPECT_LE(ticks, 18 + 1e-6);
        EXPECT_EQ(drainKeys(session.console), key.polledAfter);
    }
}

// Bytes that came before the wait are keys from before it, however late they are
// decoded: a lone Esc, and a sequence cut short, both told only after a time-out.
TEST_F(ConsoleKeyboard, UndecodedBytesFromBeforeTheWaitDoNotShortenIt) {
    const TypedBefore cases[] = {
        {"a lone Esc", "\x1B", {"\x1B"}},
        {"ESC [ cut short", "\x1B[", {}},
        {"a key, then a lone Esc", "a\x1B", {"a", "\x1B"}},
    };
    for (bool readBeforeTheCall : {false, true}) {
        for (const TypedBefore& key : cases) {
            SCOPED_TRACE(std::string(key.name) + (readBeforeTheCall ? ", read by a poll before the call" : ""));
            ScriptedConsole session;
            session.open();
            session.terminal.type(key.input);
            // Read (and the Esc left undecoded) by a poll before the call, or still in the kernel.
            Strings polled = readBeforeTheCall ? drainKeys(session.console) : Strings{};
            Clock::time_point begin = session.terminal.now();
            sleepOrKey(session.console, 5);
            expectWaitOfTicks(begin, session.terminal.now(), 91);
            for (const std::string& k : drainKeys(session.console)) polled.push_back(k);
            EXPECT_EQ(polled, key.polledAfter);
        }
    }
}

TEST_F(ConsoleKeyboard, SequenceFinishedDuringTheWaitIsAKeyFromBefore) {
    // ESC [ came before the wait, its final byte during it: a key begun before the call.
    ScriptedConsole session;
    session.open();
    session.terminal.type("\x1B[");
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 20ms, "A");
    session.terminal.at(begin + 2s, "k");
    sleepOrKey(session.console, 5);
    EXPECT_EQ(session.terminal.now(), begin + 2s);
    EXPECT_EQ(drainKeys(session.console), (Strings{extended(72), "k"}));
}

TEST_F(ConsoleKeyboard, KeyAlreadyPolledForDoesNotShortenTheWait) {
    // pollKey took "a"; "b" waits in the queue behind it when the wait starts.
    ScriptedConsole session;
    session.open();
    session.terminal.type("ab");
    EXPECT_EQ(pollKey(session.console), "a");
    Clock::time_point begin = session.terminal.now();
    sleepOrKey(session.console, 3);
    double ticks = ticksBetween(begin, session.terminal.now());
    EXPECT_GE(ticks, 54 - 1e-6);
    EXPECT_LE(ticks, 55 + 1e-6);
    EXPECT_EQ(drainKeys(session.console), Strings{"b"});
}

TEST_F(ConsoleKeyboard, HangupEndsTheWait) {
    ScriptedConsole session;
    session.open();
    Clock::time_point begin = session.terminal.now();
    session.terminal.hangUpAt(begin + 1s);
    EXPECT_THROW(sleepOrKey(session.console, 5), NormalEnd);
    EXPECT_EQ(session.terminal.now(), begin + 1s);
    EXPECT_THROW(pollKey(session.console), NormalEnd);
}

TEST_F(ConsoleKeyboard, HangupEndsWaitWithoutLimit) {
    ScriptedConsole session;
    session.open();
    session.terminal.hangUpAt(session.terminal.now() + 3600s);
    EXPECT_THROW(sleepOrKey(session.console, 0), NormalEnd);
}

TEST_F(ConsoleKeyboard, TerminalGoneEndsPollAndWait) {
    {
        ScriptedConsole session;
        session.open();
        session.terminal.endInput();
        EXPECT_THROW(pollKey(session.console), NormalEnd);
    }
    {
        ScriptedConsole session;
        session.open();
        session.terminal.endInputAt(session.terminal.now() + 2s);
        EXPECT_THROW(sleepOrKey(session.console, 5), NormalEnd);
    }
}

struct PolledKeys {
    const char* name;
    Emulator emulator;
    std::string input;
    Strings expected;
};

// clang-format off
const PolledKeys polledKeys[] = {
    {"F1 (SS3 P)",              Emulator::Xterm,    "\x1BOP",       {extended(59)}},
    {"F1 (VT220 CSI 11~)",      Emulator::Xterm,    "\x1B[11~",     {extended(59)}},
    {"Up (CSI A)",              Emulator::Xterm,    "\x1B[A",       {extended(72)}},
    {"Up (SS3 A)",              Emulator::Xterm,    "\x1BOA",       {extended(72)}},
    {"Alt+A",                   Emulator::Xterm,    "\x1B" "a",     {extended(30)}},
    {"F12",                     Emulator::Xterm,    "\x1B[24~",     {extended(134)}},
    {"Ctrl+Right",              Emulator::Xterm,    "\x1B[1;5C",    {extended(116)}},
    {"Ctrl+C is the character 3", Emulator::Xterm,  "\x03",         {"\x03"}},
    {"Enter",                   Emulator::Xterm,    "\r",           {"\r"}},
    {"Tab",                     Emulator::Xterm,    "\t",           {"\t"}},
    {"typed ahead",             Emulator::Xterm,    "abc",          {"a", "b", "c"}},
    {"character 253 dropped",   Emulator::Xterm,    "\xC2\xB2" "x", {"x"}},
    {"a UTF-8 letter",          Emulator::Xterm,    "\xC3\xA9",     {"\x82"}},
    {"Alt+Backspace dropped",   Emulator::Xterm,    "\x1B\x7F",     {}},
    {"Alt+Enter dropped",       Emulator::Xterm,    "\x1B\r",       {}},
    {"Ctrl+Up dropped",         Emulator::Xterm,    "\x1B[1;5A",    {}},
    {"dropped key, then a key", Emulator::Xterm,    "\x1B[1;5A" "z", {"z"}},
    {"kitty a down and up",     Emulator::Kitty,    kittyTyped("a"), {"a"}},
    {"kitty break key dropped", Emulator::Kitty,    kittyPress(57362, 5), {}},
    {"kitty break key, then q", Emulator::Kitty,    kittyPress(57362, 5) + kittyRelease(57362, 5) + kittyTyped("q"), {"q"}},
    {"kitty Shift alone",       Emulator::Kitty,    kittyPress(57441, 2) + kittyRelease(57441), {}},
    {"kitty Pause is no key",   Emulator::Kitty,    kittyPress(57362) + kittyTyped("w"), {"w"}},
    {"kitty Ctrl+C",            Emulator::Kitty,    kittyPress('c', 5), {"\x03"}},
    {"kitty F1",                Emulator::Kitty,    "\x1B[P",       {extended(59)}},
    {"kitty Shift+z with its text", Emulator::Kitty, "\x1B[122;2;90u", {"Z"}},
    {"kitty Shift+z without text",  Emulator::Kitty, kittyPress('z', 2), {"Z"}},
};
// clang-format on

TEST_F(ConsoleKeyboard, PollKeyReportsKeysAsTheDoorSeesThem) {
    for (const PolledKeys& keys : polledKeys) {
        SCOPED_TRACE(keys.name);
        ScriptedConsole session({.emulator = keys.emulator});
        session.open();
        session.terminal.type(keys.input);
        Clock::time_point before = session.terminal.now();
        Strings got = drainKeys(session.console);
        EXPECT_EQ(session.terminal.now(), before) << "pollKey waited";
        ASSERT_EQ(got.size(), keys.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(shown(got[i]), shown(keys.expected[i]));
    }
}

// A telnet client's Enter is CR LF or CR NUL: one key. A LF or NUL on its own is a key.
TEST_F(ConsoleKeyboard, TelnetNewlineIsOneEnter) {
    struct Case {
        const char* name;
        std::vector<std::pair<Clock::duration, std::string>> input;  // when, what
        Strings expected;
    };
    const Case cases[] = {
        {"CR LF in one read", {{0ms, "\r\n"}}, {"\r"}},
        {"CR NUL in one read", {{0ms, std::string("\r\0", 2)}}, {"\r"}},
        {"CR, then LF 2 ms later", {{0ms, "\r"}, {2ms, "\n"}}, {"\r"}},
        {"CR, then LF a second later", {{0ms, "\r"}, {1s, "\n"}}, {"\r", "\n"}},
        {"a lone LF", {{0ms, "\n"}}, {"\n"}},
        {"CR LF LF", {{0ms, "\r\n\n"}}, {"\r", "\n"}},
        {"two Enters, CR LF CR LF", {{0ms, "\r\nz\r\n"}}, {"\r", "z", "\r"}},
        {"CR CR LF", {{0ms, "\r\r\n"}}, {"\r", "\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session;
        session.open();
        Clock::time_point begin = session.terminal.now() + 1s;
        for (const auto& [when, bytes] : c.input) session.terminal.at(begin + when, bytes);
        Strings got;
        for (const auto& [when, bytes] : c.input) {
            session.terminal.idle(begin + when - session.terminal.now());
            // Something drawn between the polls: they do not sleep.
            printText(session.console, ".", PrintEnd::Stay);
            for (const std::string& key : drainKeys(session.console)) got.push_back(key);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ConsoleKeyboard, TelnetNewlineReadByByteStillEndsWithTheEnter) {
    // The LF comes in the next read, within the few milliseconds of one Enter.
    ScriptedConsole session;
    session.open();
    session.terminal.type("\r");
    EXPECT_EQ(pollKey(session.console), "\r");
    session.terminal.after(3ms, "\n");
    session.terminal.idle(3ms);
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.after(1s, "\n");
    session.terminal.idle(1s);
    EXPECT_EQ(pollKey(session.console), "\n") << "a LF typed on its own";
}

// Characters 224 and 240 are what the 101-key keyboard gives for its grey keys: they
// count as the extended key of their scan code, and typed as characters (scan 0) they
// are no key at all.
TEST_F(ConsoleKeyboard, Codes224And240AreTheExtendedKeyOfTheirScanCode) {
    EXPECT_EQ(translateKey(characterKey(224, 71)), extendedKey(71)) << "grey Home is Home";
    EXPECT_EQ(translateKey(characterKey(240, 72)), extendedKey(72));
    EXPECT_EQ(translateKey(characterKey(224, 0)), std::nullopt);
    EXPECT_EQ(translateKey(characterKey(240, 0)), std::nullopt);
    EXPECT_EQ(translateKey(characterKey(224, 1)), std::nullopt) << "Alt+Esc does not pass";
    EXPECT_EQ(translateKey(characterKey(223, 0)), characterKey(223, 0));
    EXPECT_EQ(translateKey(characterKey(241, 0)), characterKey(241, 0));
    const std::pair<std::string, Strings> typed[] = {
        {"\xCE\xB1"
         "x",
         {"x"}},  // alpha, CP437 224
        {"\xE2\x89\xA1"
         "y",
         {"y"}},                 // identical-to, CP437 240
        {"\xC3\x9F", {"\xE1"}},  // sharp s, CP437 225: a character
    };
    for (const auto& [input, expected] : typed) {
        SCOPED_TRACE(shown(input));
        ScriptedConsole session;
        session.open();
        session.terminal.type(input);
        EXPECT_EQ(drainKeys(session.console), expected);
    }
}

// Alt held while digits are typed on the keypad gives the character of that code
// when Alt goes up (kitty protocol: keypad keys and Alt going up are reported).
TEST_F(ConsoleKeyboard, AltWithKeypadDigitsComposesACharacter) {
    const std::string altDown = kittyPress(57443, 3);
    const std::string altUp = kittyRelease(57443, 3);
    auto digits = [](std::string_view code) {
        std::string bytes;
        for (char d : code) {
            int key = 57399 + (d - '0');  // KP_0 to KP_9
            bytes += kittyPress(key, 3) + kittyRelease(key, 3);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string input;
        Strings expected;
    };
    const Case cases[] = {
        {"Alt+65", altDown + digits("65") + altUp, {"A"}},
        {"Alt+130", altDown + digits("130") + altUp, {"\x82"}},
        {"Alt+0065", altDown + digits("0065") + altUp, {"A"}},
        {"Alt+321 wraps at 256", altDown + digits("321") + altUp, {"A"}},
        {"Alt+0 is nothing", altDown + digits("0") + altUp, {}},
        {"Alt+253 is dropped", altDown + digits("253") + altUp, {}},
        {"Alt+224 is extended 0, dropped", altDown + digits("224") + altUp, {}},
        {"Alt alone", altDown + altUp, {}},
        {"two in a row", altDown + digits("72") + altUp + altDown + digits("105") + altUp, {"H", "i"}},
        {"Alt+letter in between starts over",
         altDown + digits("6") + kittyPress('a', 3) + digits("66") + altUp,
         {extended(30), "B"}},
        // Num Lock off: kitty reports KP_LEFT (4) and KP_BEGIN (5); a PC makes them digits with Alt.
        {"Alt+45 with Num Lock off", altDown + kittyPress(57417, 3) + kittyPress(57427, 3) + altUp, {"-"}},
        {"Alt with the grey Home is no digit", altDown + "\x1B[1;3H" + digits("66") + altUp, {"B"}},
        {"keypad Left with Num Lock off, no Alt", kittyPress(57417), {extended(75)}},
        {"digits without Alt are digits", kittyTyped("") + kittyPress(57405) + kittyPress(57404), {"6", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session({.emulator = Emulator::Kitty});
        session.open();
        session.terminal.type(c.input);
        EXPECT_EQ(drainKeys(session.console), c.expected);
    }
}

TEST_F(ConsoleKeyboard, AltKeypadDigitGoingDownEndsTheWaitAndTheCharacterFollows) {
    ScriptedConsole session({.emulator = Emulator::Kitty});
    session.open();
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 1s, kittyPress(57443, 3) + kittyPress(57405, 3));
    session.terminal.at(begin + 3s, kittyRelease(57405, 3) + kittyPress(57404, 3) + kittyRelease(57443, 3));
    sleepOrKey(session.console, 5);
    EXPECT_EQ(session.terminal.now(), begin + 1s) << "Alt going down ends the wait";
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.idle(3s);
    EXPECT_EQ(pollKey(session.console), "A");
}

// A paste waits in the kernel: the queue holds 15 keys, the undecoded bytes stay
// within a few KB, and every key arrives, in order.
TEST_F(ConsoleKeyboard, PasteIsTakenInOrderWithinBoundedMemory) {
    ScriptedConsole session;
    session.open();
    std::string paste;
    for (int i = 0; i < 200000; ++i) paste += static_cast<char>('a' + i % 26);
    session.terminal.type(paste);
    std::string got;
    std::size_t mostPending = 0, mostQueued = 0;
    while (got.size() < paste.size()) {
        std::string key = pollKey(session.console);
        mostPending = std::max(mostPending, session.console.input.pending.size());
        mostQueued = std::max(mostQueued, session.console.input.keys.keys.size());
        if (key.empty()) break;
        got += key;
    }
    EXPECT_TRUE(got == paste) << got.size() << " of " << paste.size() << " keys";
    EXPECT_LE(mostPending, 8192u);
    EXPECT_LE(mostQueued, keyQueueCapacity);
    EXPECT_EQ(session.terminal.screen.bells, 0);
}

TEST_F(ConsoleKeyboard, PasteLeftUnreadWhileTheQueueIsFull) {
    ScriptedConsole session;
    session.open();
    session.terminal.type(std::string(100000, 'q'));
    EXPECT_EQ(pollKey(session.console), "q");
    EXPECT_GT(session.terminal.unread().size(), 90000u) << "the rest waits in the kernel";
    EXPECT_LE(session.console.input.keys.keys.size(), keyQueueCapacity);
}

// Where input must be read (the wait for a key going down) and the queue is full,
// further keys are dropped with one bell, as a PC's full keyboard buffer did.
TEST_F(ConsoleKeyboard, KeysBeyondAFullQueueAreDroppedWithABell) {
    ScriptedConsole session;
    session.open();
    session.terminal.type("abcdefghijklmnopqrstuvwxyz");
    session.terminal.idle(10ms);
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 1s, "0123456789");
    sleepOrKey(session.console, 5);
    EXPECT_EQ(session.terminal.now(), begin + 1s) << "a key going down into a full queue ends the wait";
    EXPECT_EQ(drainKeys(session.console),
              (Strings{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"}));
    EXPECT_EQ(session.terminal.screen.bells, 1) << "one bell for all the keys dropped";
}

// Before "Hit any key", what was typed ahead goes, however much more than the queue holds,
// and without a bell for the keys that did not fit.
TEST_F(ConsoleKeyboard, TypeAheadIsDiscardedBeyondTheQueue) {
    ScriptedConsole session;
    session.open();
    session.terminal.type(std::string(10000, 'k') + "\x1B[A");
    discardTypeAhead(session.console);
    EXPECT_EQ(session.terminal.unread(), "");
    EXPECT_FALSE(keyWaiting(session.console.input.keys));
    printText(session.console, "x", PrintEnd::Stay);
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_EQ(session.terminal.screen.bells, 0);
}

TEST_F(ConsoleKeyboard, PollKeyOnSyncTermDecodesDoorWayAndCp437) {
    environment.unset("QGATE_CHARSET");
    environment.unset("LC_ALL");
    environment.unset("LC_CTYPE");
    environment.set("LANG", "en_US.UTF-8");
    // clang-format off
    const std::pair<std::string, Strings> cases[] = {
        {std::string("\0\x3B", 2), {extended(59)}},  // DoorWay: NUL + F1's scan code
        {std::string("\0\x48", 2), {extended(72)}},  // DoorWay: Up
        {std::string("\0\x53", 2), {extended(83)}},  // DoorWay: Del
        {"\x82",                   {"\x82"}},        // CP437 e acute as itself
        {"\xFD" "y",               {"y"}},           // CP437 253 dropped
        {"\x7F",                   {extended(83)}},  // ANSI-BBS: DEL is the Del key
        {"\x08",                   {"\x08"}},        // and BS is Backspace
    };
    // clang-format on
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(shown(input));
        ScriptedConsole session({.emulator = Emulator::SyncTerm});
        session.open();
        session.terminal.type(input);
        EXPECT_EQ(drainKeys(session.console), expected);
    }
}

TEST_F(ConsoleKeyboard, PollKeyAfterADrawingDoesNotWait) {
    // A terminal that answers nothing: no answer follows the Esc below.
    ScriptedConsole session({.emulator = Emulator::Silent});
    session.open();
    Clock::time_point before = session.terminal.now();
    EXPECT_EQ(pollKey(session.console), "");
    for (int i = 0; i < 100; ++i) {
        setColor(session.console, i % 15 + 1);
        printText(session.console, "x", PrintEnd::Stay);
        EXPECT_EQ(pollKey(session.console), "");
    }
    EXPECT_LT(session.terminal.now() - before, 1s + 100 * framePeriod) << "only the frames' pacing";

    // An ESC alone may begin a sequence: nothing yet, and no waiting to find out.
    session.terminal.type("\x1B");
    printText(session.console, "y", PrintEnd::Stay);
    Clock::time_point typed = session.terminal.now();
    EXPECT_EQ(pollKey(session.console), "");
    EXPECT_LE(session.terminal.now() - typed, framePeriod);
    // Once nothing has followed it for a while, it is the Esc key.
    session.terminal.idle(1s);
    EXPECT_EQ(pollKey(session.console), "\x1B");
}

// A loop that polls again with nothing drawn sleeps in that call until input comes,
// and gets what came at once: the key, the lone Esc once it is told from a sequence,
// or nothing for input that is no key.
TEST_F(ConsoleKeyboard, PollKeyWithNothingDrawnSleepsUntilInput) {
    struct Case {
        const char* name;
        Emulator emulator;
        std::string input;
        Clock::duration returnsAfter;
        Strings polled;
    };
    const Case cases[] = {
        {"a key", Emulator::Xterm, "k", 0ms, {"k"}},
        {"F1", Emulator::Xterm, "\x1BOP", 0ms, {extended(59)}},
        {"a lone Esc, after its time-out", Emulator::Xterm, "\x1B", 100ms, {"\x1B"}},
        {"a release", Emulator::Kitty, kittyRelease('a'), 0ms, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole session({.emulator = c.emulator});
        session.open();
        printText(session.console, "Press any key", PrintEnd::NewLine);
        EXPECT_EQ(pollKey(session.console), "");
        Clock::time_point keyAt = session.terminal.now() + 30s;
        session.terminal.at(keyAt, c.input);
        Strings polled;
        polled.push_back(pollKey(session.console));
        while (polled.back().empty() && session.terminal.now() < keyAt + c.returnsAfter)
            polled.back() = pollKey(session.console);
        EXPECT_EQ(session.terminal.now(), keyAt + c.returnsAfter);
        EXPECT_EQ(polled, c.polled);
        // Nothing more comes: a poll finds nothing, and the one after it sleeps, which a
        // script without more input reports.
        if (!polled.back().empty()) {
            EXPECT_EQ(pollKey(session.console), "");
        }
        EXPECT_THROW(pollKey(session.console), ScriptExhausted);
    }
}

TEST_F(ConsoleKeyboard, PollKeySleepingEndsOnAHangup) {
    ScriptedConsole session;
    session.open();
    EXPECT_EQ(pollKey(session.console), "");
    Clock::time_point hangupAt = session.terminal.now() + 10s;
    session.terminal.hangUpAt(hangupAt);
    EXPECT_THROW(pollKey(session.console), NormalEnd);
    EXPECT_EQ(session.terminal.now(), hangupAt);
}

TEST_F(ConsoleKeyboard, SequenceSplitAcrossReadsIsOneKey) {
    ScriptedConsole session;
    session.open();
    session.terminal.type("\x1B[");
    EXPECT_EQ(pollKey(session.console), "");
    session.terminal.after(5ms, "1;5C");
    session.terminal.idle(5ms);
    EXPECT_EQ(drainKeys(session.console), Strings{extended(116)});
}

TEST_F(ConsoleKeyboard, LateCursorReportIsNoKey) {
    // A slow link: the answers to the start queries come after openConsole has
    // given up on them. CSI 1;1R has the form of a function key (F3), but it is
    // the answer to the cursor position request, which nobody pressed.
    ScriptedConsole session({.answerLatency = 700ms, .cursorRow = 1, .cursorColumn = 1});
    session.open();
    session.terminal.idle(2s);
    EXPECT_EQ(drainKeys(session.console), Strings{});
}

TEST_F(ConsoleKeyboard, LateCursorReportDoesNotEndAWait) {
    ScriptedConsole session({.answerLatency = 700ms, .cursorRow = 1, .cursorColumn = 1});
    session.open();
    Clock::time_point begin = session.terminal.now();
    sleepOrKey(session.console, 5);
    EXPECT_GE(ticksBetween(begin, session.terminal.now()), 90 - 1e-6);
}

TEST_F(ConsoleKeyboard, RedirectedInputGivesEveryByte) {
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    session.terminal.type(std::string("a\0\xFD\x1B[A\r\x03", 8));
    session.terminal.endInput();
    Strings expected = {"a", std::string(1, '\0'), "\xFD", "\x1B", "[", "A", "\r", "\x03"};
    for (const std::string& byte : expected) {
        SCOPED_TRACE(shown(byte));
        EXPECT_EQ(pollKey(session.console), byte);
    }
    EXPECT_THROW(pollKey(session.console), NormalEnd);
}

TEST_F(ConsoleKeyboard, RedirectedInputWaitsForItsByte) {
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    Clock::time_point byteAt = session.terminal.now() + 30s;
    session.terminal.at(byteAt, "q");
    EXPECT_EQ(pollKey(session.console), "q");
    EXPECT_EQ(session.terminal.now(), byteAt);
}

TEST_F(ConsoleKeyboard, RedirectedInputNeitherEndsNorFeedsATimedWait) {
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    Clock::time_point begin = session.terminal.now();
    session.terminal.at(begin + 100ms, "ab");
    sleepOrKey(session.console, 1);
    double ticks = ticksBetween(begin, session.terminal.now());
    EXPECT_GE(ticks, 17 - 1e-6);
    EXPECT_LE(ticks, 18 + 1e-6);
    EXPECT_EQ(pollKey(session.console), "a");
    EXPECT_EQ(pollKey(session.console), "b");
}

TEST_F(ConsoleKeyboard, EmptyRedirectedInputEndsAtFirstPoll) {
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    session.terminal.endInput();
    EXPECT_THROW(pollKey(session.console), NormalEnd);
}

TEST_F(ConsoleKeyboard, RedirectedInputAsksTheTerminalNothing) {
    ScriptedConsole session({.inputIsTerminal = false});
    session.open();
    EXPECT_EQ(session.terminal.screen.positionRequests, 0);
    EXPECT_EQ(session.terminal.screen.attributeRequests, 0);
    EXPECT_EQ(session.terminal.screen.kittyQueries, 0);
}

}  // namespace
}  // namespace qgate
