// A terminal for console tests: a fake clock, input chunks scripted at given
// virtual times, a small emulator of the screen that the console's output
// draws (its parser and the port are in scripted_terminal.cpp), and automatic answers to the terminal queries, as a
// real terminal gives them a little later. Nothing here sleeps: time moves only when the console waits (read,
// sleepUntil) or the test lets it pass (idle).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console_internal.h"
#include "console/output/frame_pacer.h"
#include "console/output/screen_model.h"
#include "console/terminal/cp437.h"
#include "console/terminal/terminal_port.h"
#include "tests/support/ansi_sys_terminal.h"
#include "tests/support/test_support.h"

namespace qgate {

using namespace std::chrono_literals;

// The console waited for input that the script never sends: a real terminal would hang here.
struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One PC timer tick, 65536 / 1193182 s, as a fractional duration for comparisons.
using TickCount = std::chrono::duration<double, std::ratio<65536, 1193182>>;

inline double ticksBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<TickCount>(to - from).count();
}

// What the emulator plays, for its answers and its character set.
enum class Emulator {
    Xterm,     // UTF-8; answers CPR, DSR and DA1 (CSI ?1;2c); ignores the kitty query
    Kitty,     // as Xterm, and answers the kitty keyboard query (CSI ?flags u)
    SyncTerm,  // CP437, SGR 1 is bright; DA1 answered with CTerm's CSI =67;84;101;114;109;1;316c
    Silent,    // UTF-8; answers nothing at all
    NoStatus,  // as Xterm, but leaves every status request (CSI 5 n) unanswered
    // An ANSI.SYS-class program (Qodem's ANSI mode): CP437, SGR 1 is bright, answers
    // CPR and DA1 cut short to ESC [ ? with a NUL behind, not DSR 5; shows every
    // sequence outside ANSI.SYS's set as text.
    AnsiSys,
    CprOnly,  // UTF-8; answers the cursor position request and nothing else
};

// How the terminal's answers reach the door.
enum class AnswerTiming {
    Whole,       // each answer in one piece
    ByteByByte,  // one byte every answerGap (a 300-bps caller at 30 ms)
    SplitInTwo,  // the first half, then the rest answerGap later
    Twice,       // each answer, then the same again answerGap later
};

struct ScriptedTerminalOptions {
    bool inputIsTerminal = true;
    bool outputIsTerminal = true;
    Emulator emulator = Emulator::Xterm;
    Clock::duration answerLatency = 2ms;
    int cursorRow = 1;  // where the terminal's cursor stands when the door starts
    int cursorColumn = 1;
    int rows = 25;  // the terminal's size, up to TerminalScreen's largest
    int columns = 80;
    AnswerTiming answerTiming = AnswerTiming::Whole;
    Clock::duration answerGap = 30ms;
    // How long each write takes the host: input that comes meanwhile is there for the
    // next read.
    Clock::duration writeTakes{};
};

struct MirrorCell {
    char32_t glyph = U' ';
    std::uint8_t attribute = 0x07;  // as a PC attribute: blink, background, foreground with bright bit
    bool bold = false;              // SGR 1 on a terminal that draws it as a bold font
    int draws = 0;                  // glyphs written into this cell since the last resetDrawCounts
    bool junk = false;              // drawn by a sequence the terminal does not know, shown as text
};

// The screen of an 80x25 terminal as the bytes written to it make it: the
// sequences the console's renderer and a simple command use, and the queries.
struct TerminalScreen {
    static constexpr int maxRows = 60;
    static constexpr int maxColumns = 140;
    int rows = 25;
    int columns = 80;
    // An ANSI.SYS-class terminal, Qodem's queries (see ansi_sys_terminal.h): the bytes
    // go to that model, and the cells, the cursor and the queries are read back from it.
    std::optional<AnsiSysTerminal> ansiSys;
    bool ignoresRepeat = false;  // a terminal that does not draw REP and ignores it

    bool utf8 = true;
    bool boldIsBright = false;  // ANSI-BBS terminals show SGR 1 as the bright colours
    std::array<MirrorCell, maxRows * maxColumns> cells{};
    int row = 1, column = 1;
    bool pendingWrap = false;
    bool cursorVisible = true;
    int cursorStyle = 0;  // DECSCUSR parameter; 0 is the terminal's own shape
    bool autowrap = true;
    int scrollTop = 1, scrollBottom = rows;
    std::vector<int> kittyFlags;  // the kitty keyboard protocol's stack of pushed flags
    bool doorWay = false;

    // Counters of what the bytes asked for.
    int glyphWrites = 0;
    int bells = 0;
    int statusRequests = 0;     // DSR, CSI 5 n
    int positionRequests = 0;   // CPR request, CSI 6 n
    int attributeRequests = 0;  // DA1, CSI c
    int kittyQueries = 0;       // CSI ? u
    std::vector<std::string> unknownSequences;

    // Queries the terminal answers, in the order they came.
    enum class Query { CursorPosition, Status, DeviceAttributes, KittyFlags };
    std::vector<Query> queries;
    std::vector<std::pair<int, int>> queryPositions;  // where the cursor stood at each query
    std::optional<std::pair<int, int>> savedCursor;   // SCOSC

    MirrorCell& at(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * maxColumns + (c - 1))]; }
    const MirrorCell& at(int r, int c) const { return cells[static_cast<std::size_t>((r - 1) * maxColumns + (c - 1))]; }
    // Cells on the screen that show a sequence the terminal did not know.
    int junkCells() const {
        int count = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) count += at(r, c).junk ? 1 : 0;
        return count;
    }

    // The glyphs of a row as UTF-8 (ASCII stays ASCII).
    std::string rowText(int r, int from = 1, int to = 0) const {
        if (to == 0) to = columns;
        std::string text;
        for (int c = from; c <= to; ++c) appendUtf8(text, at(r, c).glyph);
        return text;
    }

    void resetDrawCounts() {
        for (MirrorCell& cell : cells) cell.draws = 0;
        if (ansiSys)
            for (AnsiSysCell& cell : ansiSys->cells) cell.draws = 0;
    }

    // Plays an ANSI.SYS-class terminal of the screen's size from here on.
    void becomeAnsiSys() {
        ansiSys.emplace(rows, columns, AnsiSysQueries::Qodem);
        ansiSys->row = row;
        ansiSys->column = column;
        utf8 = false;
        boldIsBright = true;
    }

    void feed(std::string_view bytes) {
        if (ansiSys) return feedAnsiSys(bytes);
        for (char c : bytes) feedByte(static_cast<unsigned char>(c));
    }

  private:
    enum class State { Ground, Escape, Csi, String, StringEscape };
    State state = State::Ground;
    std::string sequence;  // CSI parameters and intermediates, without ESC [
    std::uint32_t utf8Code = 0;
    bool literalNext = false;
    int utf8Left = 0;
    // SGR state.
    int foreground = 7, background = 0;  // ANSI colour numbers 0-7
    bool bold = false, blink = false, brightForeground = false;
    // The glyph REP repeats: the one right before it, as CTerm keeps it.
    std::optional<char32_t> lastGlyph;

    static int pcColor(int ansi) {
        static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // the PC and ANSI swap red and blue
        return map[ansi & 7];
    }

    std::uint8_t currentAttribute() const {
        bool bright = brightForeground || (bold && boldIsBright);
        return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (pcColor(background) << 4) | (bright ? 0x08 : 0) |
                                         pcColor(foreground));
    }

    MirrorCell blank() const { return MirrorCell{U' ', currentAttribute(), false, 0, false}; }

    void feedByte(unsigned char b);

    void feedAnsiSys(std::string_view bytes);

    void ground(unsigned char b);

    void control(unsigned char b);

    void lineFeed();

    void glyph(char32_t code);

    void escape(unsigned char b);

    void csi(unsigned char b);

    // The numbers of a parameter string, -1 where one is left out.
    static std::vector<int> numbers(std::string_view text);

    static int orDefault(const std::vector<int>& values, std::size_t index, int fallback);

    void controlSequence(char final);

    void graphicRendition(const std::vector<int>& p);
};

struct ScriptedTerminal final : TerminalPort {
    enum class Direction { Output, Input, RawMode, InputTerminalOutput };
    struct LogEntry {
        Direction direction;
        Clock::time_point at;
        std::string bytes;    // Output: written; Input: delivered to the console
        bool raw = false;     // RawMode: the mode asked for
        bool answer = false;  // Input: an automatic answer to a query
        int glyphs = 0;       // Output: glyphs the emulator drew for it
        int statusRequests = 0;
    };

    ScriptedTerminalOptions options;
    TerminalScreen screen;
    std::vector<LogEntry> log;
    std::vector<bool> rawModeCalls;
    // The console's waits on the port: the reads and sleeps, and those of them during
    // which time passed, each of which a real door would have slept and been woken for.
    struct Waits {
        int reads = 0;
        int sleeps = 0;
        int wakes = 0;
    };
    Waits waits;
    // Called when the console has waited for scripted input and it has come: the
    // clock stands at its time, and the console has not read it yet.
    std::function<void()> beforeScriptedInput;
    // Called after every write has reached the emulator.
    std::function<void(const LogEntry&)> afterWrite;

    explicit ScriptedTerminal(ScriptedTerminalOptions chosen = {}) : options(chosen) {
        bool ansiBbs = options.emulator == Emulator::SyncTerm || options.emulator == Emulator::AnsiSys;
        screen.utf8 = !ansiBbs;
        screen.boldIsBright = ansiBbs;
        screen.rows = std::clamp(options.rows, 1, TerminalScreen::maxRows);
        screen.columns = std::clamp(options.columns, 1, TerminalScreen::maxColumns);
        screen.scrollBottom = screen.rows;
        screen.row = options.cursorRow;
        screen.column = options.cursorColumn;
        if (options.emulator == Emulator::AnsiSys) screen.becomeAnsiSys();
    }

    Clock::time_point start() const { return origin; }

    // Scripted input: bytes that arrive at a virtual time.
    void at(Clock::time_point when, std::string_view bytes) { schedule(when, bytes, false); }
    void after(Clock::duration delay, std::string_view bytes) { schedule(clock + delay, bytes, false); }
    void type(std::string_view bytes) { schedule(clock, bytes, false); }
    // Keys typed while the frame just written shows: they come halfway to the next
    // frame's slot, so that the next frame's wait has them, whenever it reads.
    void typeBeforeNextFrame(std::string_view bytes) { after(framePeriod / 2, bytes); }
    // Input ends (a file or pipe at its end, or EIO on a terminal) once everything before has been read.
    void endInputAt(Clock::time_point when) { inputEnd = when; }
    void endInput() { inputEnd = clock; }
    void hangUpAt(Clock::time_point when) { hangup = when; }
    // Time passes while the console is idle (the test itself waits).
    void idle(Clock::duration span) { clock += span; }
    // An external command draws straight on the terminal, not through the console.
    void commandDraws(std::string_view bytes) {
        screen.feed(bytes);
        screen.queries.clear();
    }

    // Input that has not been read yet: what a command started now would get.
    std::string unread() const {
        std::string bytes;
        for (const Chunk& chunk : pending) bytes += chunk.bytes;
        return bytes;
    }

    // Everything the console wrote, or everything since a mark.
    std::size_t mark() const { return log.size(); }
    std::string output(std::size_t since = 0) const {
        std::string all;
        for (std::size_t i = since; i < log.size(); ++i)
            if (log[i].direction == Direction::Output) all += log[i].bytes;
        return all;
    }
    std::vector<LogEntry> writes(std::size_t since = 0) const {
        std::vector<LogEntry> found;
        for (std::size_t i = since; i < log.size(); ++i)
            if (log[i].direction == Direction::Output) found.push_back(log[i]);
        return found;
    }

    bool inputIsTerminal() const override { return options.inputIsTerminal; }
    bool outputIsTerminal() const override { return options.outputIsTerminal; }
    Clock::time_point now() const override { return clock; }
    bool hangupRequested() const override { return hangup && clock >= *hangup; }

    ReadStatus read(std::string& into, Clock::time_point deadline) override {
        ++waits.reads;
        Clock::time_point called = clock;
        ReadStatus status = readScripted(into, deadline);
        if (clock > called) ++waits.wakes;
        return status;
    }

    void write(std::string_view bytes) override;

    // The terminal the keys come from while standard output is redirected: the
    // emulator draws what reaches it; output() holds only the stream.
    void writeInputTerminal(std::string_view bytes) override;

    bool sleepUntil(Clock::time_point deadline) override {
        ++waits.sleeps;
        Clock::time_point called = clock;
        bool alive = sleepScripted(deadline);
        if (clock > called) ++waits.wakes;
        return alive;
    }

    void setRawMode(bool raw) override {
        rawModeCalls.push_back(raw);
        log.push_back({Direction::RawMode, clock, {}, raw});
    }

  private:
    struct Chunk {
        Clock::time_point at;
        std::string bytes;
        bool answer;
        bool answerEnds = true;  // the last piece of its answer
    };
    // A fixed, far-from-zero start, so that every run sees the same times.
    Clock::time_point origin = Clock::time_point(std::chrono::hours(1000));
    Clock::time_point clock = origin;
    std::vector<Chunk> pending;  // by time; equal times in the order scheduled
    std::optional<Clock::time_point> inputEnd;
    std::optional<Clock::time_point> hangup;
    Clock::time_point lastAnswerAt{};
    bool answerInProgress = false;
    long readsWithoutProgress = 0;
    static constexpr std::size_t readBufferSize = 4096;

    ReadStatus readScripted(std::string& into, Clock::time_point deadline);
    bool sleepScripted(Clock::time_point deadline);
    void schedule(Clock::time_point when, std::string_view bytes, bool answer, bool answerEnds = true);

    // A terminal sends an answer whole before the next key: typed bytes due in the
    // middle of one wait for its end.
    void keepAnswersWhole();

    // A terminal hands over what it has; a file or pipe is read a byte at a time, as the real port does.
    void deliver(std::string& into);

    void answerQueries();

    // An answer on its way, as the chosen timing brings it; answers never overtake each other.
    void scheduleAnswer(const std::string& reply);
};

// Keys as the kitty keyboard protocol reports them with the flags the console pushes.
inline std::string kittyPress(int code, int modifiers = 1) {
    if (modifiers == 1) return "\x1B[" + std::to_string(code) + "u";
    return "\x1B[" + std::to_string(code) + ";" + std::to_string(modifiers) + "u";
}
inline std::string kittyRelease(int code, int modifiers = 1) {
    return "\x1B[" + std::to_string(code) + ";" + std::to_string(modifiers) + ":3u";
}
// A character key going down and up, as kitty reports it.
inline std::string kittyTyped(std::string_view text) {
    std::string bytes;
    for (char c : text) {
        int code = static_cast<unsigned char>(c);
        bytes += kittyPress(code) + kittyRelease(code);
    }
    return bytes;
}

// A row as rowText gives it: the text, then blanks to the screen's width.
inline std::string padded(std::string_view text) {
    std::string row(text);
    row.resize(screenColumns, ' ');
    return row;
}

// Where the terminal differs from the console's screen model: every cell the
// door has drawn, and the cursor while the model shows it. Empty when they agree.
// A terminal without private modes keeps its cursor shown: only its place is compared.
inline std::string differences(const ScreenModel& model, const TerminalScreen& shown, bool cursorHides = true) {
    std::string found;
    int reported = 0;
    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& wanted = cellAt(model, r, c);
            if (!wanted.known) continue;
            const MirrorCell& cell = shown.at(r, c);
            if (cell.glyph == cp437ToUnicode(wanted.glyph) && cell.attribute == wanted.attribute) continue;
            // A blank shows its background and blink, not its foreground.
            bool blank = wanted.glyph == ' ' || wanted.glyph == 0;
            if (blank && cell.glyph == U' ' && ((cell.attribute ^ wanted.attribute) & 0xF0) == 0) continue;
            if (++reported > 5) continue;
            found += "cell " + std::to_string(r) + "," + std::to_string(c) + ": model '";
            appendUtf8(found, cp437ToUnicode(wanted.glyph));
            found += "' attribute " + std::to_string(wanted.attribute) + ", terminal '";
            appendUtf8(found, cell.glyph);
            found += "' attribute " + std::to_string(cell.attribute) + "\n";
        }
    }
    if (reported > 5) found += std::to_string(reported - 5) + " more cells differ\n";
    if (cursorHides && model.cursorVisible != shown.cursorVisible)
        found += std::string("cursor ") + (model.cursorVisible ? "shown" : "hidden") + " in the model, " +
                 (shown.cursorVisible ? "shown" : "hidden") + " on the terminal\n";
    if (model.cursorVisible) {
        int column = std::min(model.column, screenColumns);
        if (model.row != shown.row || column != shown.column)
            found += "cursor at " + std::to_string(model.row) + "," + std::to_string(column) + " in the model, at " +
                     std::to_string(shown.row) + "," + std::to_string(shown.column) + " on the terminal\n";
    }
    return found;
}

// A console on a scripted terminal. The console points into itself, so it is built in place.
struct ScriptedConsole {
    ScriptedTerminal terminal;
    TextConsole console;
    explicit ScriptedConsole(ScriptedTerminalOptions options = {}) : terminal(options) {}
    ScriptedConsole(const ScriptedConsole&) = delete;
    ScriptedConsole& operator=(const ScriptedConsole&) = delete;
    void open() { openConsole(console, terminal); }
    // What the terminal shows differs from the model (empty when it does not).
    std::string drift() const {
        return differences(console.screen, terminal.screen, console.mirror.options.features.privateModes);
    }
};

}  // namespace qgate
