// A terminal for console tests: a fake clock, input chunks scripted at given
// virtual times, a small emulator of the screen that the console's output
// draws, and automatic answers to the terminal queries, as a real terminal
// gives them a little later. Nothing here sleeps: time moves only when the
// console waits (read, sleepUntil) or the test lets it pass (idle).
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

#include "console/cp437.h"
#include "console/screen_model.h"
#include "console/terminal_port.h"
#include "console/console_internal.h"
#include "test_support.h"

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
    CprOnly,   // UTF-8; answers the cursor position request and nothing else
};

// How the terminal's answers reach the door.
enum class AnswerTiming {
    Whole,        // each answer in one piece
    ByteByByte,   // one byte every answerGap (a 300-bps caller at 30 ms)
    SplitInTwo,   // the first half, then the rest answerGap later
    Twice,        // each answer, then the same again answerGap later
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
    // ANSI.SYS's set only: any other sequence is shown as text, as such programs do.
    bool ansiSysOnly = false;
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
    std::optional<std::pair<int, int>> savedCursor;    // SCOSC

    MirrorCell& at(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * maxColumns + (c - 1))]; }
    const MirrorCell& at(int r, int c) const {
        return cells[static_cast<std::size_t>((r - 1) * maxColumns + (c - 1))];
    }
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
    }

    void feed(std::string_view bytes) {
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
        return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (pcColor(background) << 4) |
                                         (bright ? 0x08 : 0) | pcColor(foreground));
    }

    MirrorCell blank() const { return MirrorCell{U' ', currentAttribute(), false, 0, false}; }

    void feedByte(unsigned char b) {
        switch (state) {
            case State::Ground:
                return ground(b);
            case State::Escape:
                return escape(b);
            case State::Csi:
                return csi(b);
            case State::String:
                if (b == 0x07)
                    state = State::Ground;
                else if (b == 0x1B)
                    state = State::StringEscape;
                return;
            case State::StringEscape:
                state = b == '\\' ? State::Ground : State::String;
                return;
        }
    }

    void ground(unsigned char b) {
        if (utf8 && utf8Left > 0) {
            if ((b & 0xC0) == 0x80) {
                utf8Code = (utf8Code << 6) | (b & 0x3F);
                if (--utf8Left == 0) glyph(utf8Code);
                return;
            }
            utf8Left = 0;
            glyph(U'\uFFFD');
        }
        if (b == 0x1B) {
            state = State::Escape;
            return;
        }
        if (literalNext) {
            literalNext = false;
            return glyph(cp437ToUnicode(b));
        }
        if (b == 0 && doorWay) {
            literalNext = true;  // CTerm in DoorWay: the byte after NUL is drawn as its glyph
            return;
        }
        if (b < 0x20) return control(b);
        if (!utf8 || b < 0x80) return glyph(b < 0x80 ? b : cp437ToUnicode(b));
        if (b >= 0xC2 && b <= 0xDF) {
            utf8Code = b & 0x1F;
            utf8Left = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            utf8Code = b & 0x0F;
            utf8Left = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            utf8Code = b & 0x07;
            utf8Left = 3;
        } else {
            glyph(U'\uFFFD');
        }
    }

    void control(unsigned char b) {
        lastGlyph.reset();
        switch (b) {
            case 0x07:  // BEL
                ++bells;
                return;
            case 0x08:  // BS
                if (column > 1) --column;
                pendingWrap = false;
                return;
            case 0x0A:  // LF
                lineFeed();
                return;
            case 0x0D:  // CR
                column = 1;
                pendingWrap = false;
                return;
            default:
                return;
        }
    }

    void lineFeed() {
        pendingWrap = false;
        if (row == scrollBottom) {
            for (int r = scrollTop; r < scrollBottom; ++r)
                for (int c = 1; c <= columns; ++c) at(r, c) = at(r + 1, c);
            for (int c = 1; c <= columns; ++c) at(scrollBottom, c) = blank();
        } else if (row < rows) {
            ++row;
        }
    }

    void glyph(char32_t code) {
        if (pendingWrap && autowrap) {
            column = 1;
            lineFeed();
        }
        pendingWrap = false;
        MirrorCell& cell = at(row, column);
        cell.glyph = code;
        cell.junk = false;
        cell.attribute = currentAttribute();
        cell.bold = bold && !boldIsBright;
        ++cell.draws;
        ++glyphWrites;
        lastGlyph = code;
        if (column < columns)
            ++column;
        else if (autowrap)
            pendingWrap = true;
    }

    void escape(unsigned char b) {
        switch (b) {
            case '[':
                state = State::Csi;
                sequence.clear();
                return;
            case ']':
            case 'P':
            case '_':
            case '^':
                state = State::String;
                return;
            default:
                state = State::Ground;
                unknownSequences.push_back(std::string("\x1B") + static_cast<char>(b));
                if (ansiSysOnly) showAsText(std::string("\x1B") + static_cast<char>(b));
                return;
        }
    }

    void csi(unsigned char b) {
        if (b >= 0x40 && b <= 0x7E) {
            state = State::Ground;
            controlSequence(static_cast<char>(b));
            return;
        }
        if (b < 0x20) return control(b);  // C0 inside a sequence acts at once
        sequence += static_cast<char>(b);
    }

    // The numbers of a parameter string, -1 where one is left out.
    static std::vector<int> numbers(std::string_view text) {
        std::vector<int> values{-1};
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                int& v = values.back();
                v = (v < 0 ? 0 : v * 10) + (c - '0');
            } else if (c == ';' || c == ':') {
                values.push_back(-1);
            }
        }
        return values;
    }

    static int orDefault(const std::vector<int>& values, std::size_t index, int fallback) {
        return index < values.size() && values[index] >= 0 ? values[index] : fallback;
    }

    void controlSequence(char final) {
        std::optional<char32_t> repeated = lastGlyph;
        lastGlyph.reset();
        char marker =
            !sequence.empty() && std::string_view("?=><").find(sequence[0]) != std::string_view::npos
                ? sequence[0]
                : 0;
        std::string body = marker ? sequence.substr(1) : sequence;
        bool space = !body.empty() && body.back() == ' ';
        if (space) body.pop_back();
        std::vector<int> p = numbers(body);
        auto unknown = [&] { unknownSequences.push_back("\x1B[" + sequence + final); };
        if (ansiSysOnly && !inAnsiSysSet(marker, space, p, final)) {
            showAsText("\x1B[" + sequence + final);
            return;
        }

        if (space) {
            if (final == 'q' && !marker)
                cursorStyle = orDefault(p, 0, 0);  // DECSCUSR
            else
                unknown();
            return;
        }
        switch (marker) {
            case '?':
                if (final == 'h' || final == 'l') {  // DECSET / DECRST
                    int mode = orDefault(p, 0, 0);
                    if (mode == 25)
                        cursorVisible = final == 'h';  // DECTCEM
                    else if (mode == 7)
                        autowrap = final == 'h';  // DECAWM
                    else
                        unknown();
                } else if (final == 'u') {  // kitty keyboard: query flags
                    ++kittyQueries;
                    queries.push_back(Query::KittyFlags);
                    queryPositions.emplace_back(row, column);
                } else {
                    unknown();
                }
                return;
            case '>':
                if (final == 'u')
                    kittyFlags.push_back(orDefault(p, 0, 0));  // kitty keyboard: push
                else
                    unknown();
                return;
            case '<':
                if (final == 'u') {  // kitty keyboard: pop
                    for (int n = orDefault(p, 0, 1); n > 0 && !kittyFlags.empty(); --n) kittyFlags.pop_back();
                } else {
                    unknown();
                }
                return;
            case '=':
                if ((final == 'h' || final == 'l') && orDefault(p, 0, 0) == 255)
                    doorWay = final == 'h';  // CTerm DoorWay
                else
                    unknown();
                return;
            default:
                break;
        }
        switch (final) {
            case 'H':
            case 'f':  // CUP
                row = std::clamp(orDefault(p, 0, 1), 1, rows);
                column = std::clamp(orDefault(p, 1, 1), 1, columns);
                pendingWrap = false;
                return;
            case 'A':  // CUU
                row = std::max(1, row - std::max(1, orDefault(p, 0, 1)));
                pendingWrap = false;
                return;
            case 'B':  // CUD
                row = std::min(rows, row + std::max(1, orDefault(p, 0, 1)));
                pendingWrap = false;
                return;
            case 'C':  // CUF
                column = std::min(columns, column + std::max(1, orDefault(p, 0, 1)));
                pendingWrap = false;
                return;
            case 'D':  // CUB
                column = std::max(1, column - std::max(1, orDefault(p, 0, 1)));
                pendingWrap = false;
                return;
            case 'r':    // DECSTBM; homes the cursor
                scrollTop = std::clamp(orDefault(p, 0, 1), 1, rows);
                scrollBottom = std::clamp(orDefault(p, 1, rows), 1, rows);
                if (scrollBottom <= scrollTop) {
                    scrollTop = 1;
                    scrollBottom = rows;
                }
                row = 1;
                column = 1;
                pendingWrap = false;
                return;
            case 'J': {  // ED
                int mode = orDefault(p, 0, 0);
                int first = mode == 0 ? (row - 1) * columns + (column - 1) : 0;
                int last = mode == 1 ? (row - 1) * columns + column : rows * columns;
                for (int i = first; i < last; ++i) at(i / columns + 1, i % columns + 1) = blank();
                return;
            }
            case 'K': {  // EL: 0 to the end of the line, 1 from its start, 2 all of it
                int mode = orDefault(p, 0, 0);
                int from = mode == 0 ? column : 1;
                int to = mode == 1 ? column : columns;
                for (int c = from; c <= to; ++c) at(row, c) = blank();
                pendingWrap = false;
                return;
            }
            case 'X':  // ECH
                for (int c = column; c < column + std::max(1, orDefault(p, 0, 1)) && c <= columns; ++c)
                    at(row, c) = blank();
                pendingWrap = false;
                return;
            case 's':  // SCOSC: save cursor
                savedCursor = std::pair{row, column};
                return;
            case 'u':  // SCORC: restore cursor
                if (savedCursor) std::tie(row, column) = *savedCursor;
                pendingWrap = false;
                return;
            case 'm':
                graphicRendition(p);
                return;  // SGR
            case 'b':  // REP
                if (ignoresRepeat) return;  // as pyte and libvterm: not drawn, not shown
                if (!repeated) unknown();
                for (int n = std::max(1, orDefault(p, 0, 1)); repeated && n > 0; --n) glyph(*repeated);
                lastGlyph.reset();
                return;
            case 'n':    // DSR
                if (orDefault(p, 0, 0) == 6) {
                    ++positionRequests;
                    queries.push_back(Query::CursorPosition);
                    queryPositions.emplace_back(row, column);
                } else if (orDefault(p, 0, 0) == 5) {
                    ++statusRequests;
                    queries.push_back(Query::Status);
                    queryPositions.emplace_back(row, column);
                } else {
                    unknown();
                }
                return;
            case 'c':  // DA1
                if (orDefault(p, 0, 0) == 0) {
                    ++attributeRequests;
                    queries.push_back(Query::DeviceAttributes);
                    queryPositions.emplace_back(row, column);
                } else {
                    unknown();
                }
                return;
            default:
                unknown();
                return;
        }
    }

    // ANSI.SYS's sequences: CUP, CUU/CUD/CUF/CUB, ED 2, EL 0, SGR 0/1/5/7/30-37/40-47,
    // SCOSC/SCORC and the DSR and DA requests it is sent.
    static bool inAnsiSysSet(char marker, bool space, const std::vector<int>& p, char final) {
        if (marker || space) return false;
        switch (final) {
            case 'H': case 'f': case 'A': case 'B': case 'C': case 'D': case 's': case 'u': case 'n': case 'c':
                return true;
            case 'J':
                return orDefault(p, 0, 0) == 2;
            case 'K':
                return orDefault(p, 0, 0) == 0;
            case 'm':
                return std::all_of(p.begin(), p.end(), [](int v) {
                    return v <= 1 || v == 5 || v == 7 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47);
                });
            default:
                return false;
        }
    }

    // A sequence the terminal does not know, drawn as its bytes: ESC as a glyph of its own.
    void showAsText(std::string_view text) {
        for (char c : text) {
            glyph(c == '\x1B' ? U'\u2190' : static_cast<char32_t>(static_cast<unsigned char>(c)));
            MirrorCell& drawn = at(row, std::max(1, pendingWrap ? column : column - 1));
            drawn.junk = true;
        }
    }

    void graphicRendition(const std::vector<int>& p) {
        for (int v : p) {
            if (v <= 0) {
                foreground = 7;
                background = 0;
                bold = blink = brightForeground = false;
            } else if (v == 1) {
                bold = true;
            } else if (v == 5) {
                blink = true;
            } else if (v == 22) {
                bold = false;
            } else if (v == 25) {
                blink = false;
            } else if (v >= 30 && v <= 37) {
                foreground = v - 30;
                brightForeground = false;
            } else if (v == 39) {
                foreground = 7;
                brightForeground = false;
            } else if (v >= 40 && v <= 47) {
                background = v - 40;
            } else if (v == 49) {
                background = 0;
            } else if (v >= 90 && v <= 97) {
                foreground = v - 90;
                brightForeground = true;
            } else if (v >= 100 && v <= 107) {
                background = v - 100;
            } else {
                unknownSequences.push_back("SGR " + std::to_string(v));
            }
        }
    }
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
    // Called when the console has waited for scripted input and it has come: the
    // clock stands at its time, and the console has not read it yet.
    std::function<void()> beforeScriptedInput;
    // Called after every write has reached the emulator.
    std::function<void(const LogEntry&)> afterWrite;

    explicit ScriptedTerminal(ScriptedTerminalOptions chosen = {}) : options(chosen) {
        bool ansiBbs = options.emulator == Emulator::SyncTerm || options.emulator == Emulator::AnsiSys;
        screen.utf8 = !ansiBbs;
        screen.boldIsBright = ansiBbs;
        screen.ansiSysOnly = options.emulator == Emulator::AnsiSys;
        screen.rows = std::clamp(options.rows, 1, TerminalScreen::maxRows);
        screen.columns = std::clamp(options.columns, 1, TerminalScreen::maxColumns);
        screen.scrollBottom = screen.rows;
        screen.row = options.cursorRow;
        screen.column = options.cursorColumn;
    }

    Clock::time_point start() const { return origin; }

    // Scripted input: bytes that arrive at a virtual time.
    void at(Clock::time_point when, std::string_view bytes) { schedule(when, bytes, false); }
    void after(Clock::duration delay, std::string_view bytes) { schedule(clock + delay, bytes, false); }
    void type(std::string_view bytes) { schedule(clock, bytes, false); }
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
        if (++readsWithoutProgress > 2'000'000)
            throw ScriptExhausted("the console keeps reading without time passing or input arriving");
        for (;;) {
            if (hangupRequested()) return ReadStatus::Hangup;
            if (!pending.empty() && pending.front().at <= clock) {
                deliver(into);
                readsWithoutProgress = 0;
                return ReadStatus::Data;
            }
            if (inputEnd && clock >= *inputEnd) return ReadStatus::EndOfInput;
            std::optional<Clock::time_point> next;
            if (!pending.empty()) next = pending.front().at;
            if (hangup && (!next || *hangup < *next)) next = hangup;
            if (inputEnd && (!next || *inputEnd < *next)) next = inputEnd;
            if (next && *next <= deadline) {
                clock = std::max(clock, *next);
                if (beforeScriptedInput && !pending.empty() && pending.front().at <= clock &&
                    !pending.front().answer)
                    beforeScriptedInput();
                continue;
            }
            if (deadline == Clock::time_point::max())
                throw ScriptExhausted("the console waits for input that the script never sends");
            if (deadline > clock) {
                clock = deadline;
                readsWithoutProgress = 0;
            }
            return ReadStatus::Timeout;
        }
    }

    void write(std::string_view bytes) override {
        LogEntry entry{Direction::Output, clock, std::string(bytes)};
        if (options.outputIsTerminal) {
            int glyphs = screen.glyphWrites;
            int status = screen.statusRequests;
            screen.feed(bytes);
            entry.glyphs = screen.glyphWrites - glyphs;
            entry.statusRequests = screen.statusRequests - status;
            answerQueries();
        }
        log.push_back(entry);
        if (afterWrite) afterWrite(log.back());
    }

    // The terminal the keys come from while standard output is redirected: the
    // emulator draws what reaches it; output() holds only the stream.
    void writeInputTerminal(std::string_view bytes) override {
        if (!options.inputIsTerminal || options.outputIsTerminal) return;
        screen.feed(bytes);
        log.push_back({Direction::InputTerminalOutput, clock, std::string(bytes)});
    }

    bool sleepUntil(Clock::time_point deadline) override {
        if (hangup && *hangup <= deadline) {
            clock = std::max(clock, *hangup);
            return false;
        }
        if (deadline == Clock::time_point::max()) throw ScriptExhausted("the console sleeps for ever");
        clock = std::max(clock, deadline);
        readsWithoutProgress = 0;
        return true;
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

    void schedule(Clock::time_point when, std::string_view bytes, bool answer, bool answerEnds = true) {
        if (bytes.empty()) return;
        auto place = std::upper_bound(pending.begin(), pending.end(), when,
                                      [](Clock::time_point t, const Chunk& chunk) { return t < chunk.at; });
        pending.insert(place, Chunk{when, std::string(bytes), answer, answerEnds});
    }

    // A terminal sends an answer whole before the next key: typed bytes due in the
    // middle of one wait for its end.
    void keepAnswersWhole() {
        if (!answerInProgress || pending.empty() || pending.front().answer) return;
        auto rest = std::find_if(pending.begin(), pending.end(), [](const Chunk& chunk) { return chunk.answer; });
        if (rest == pending.end()) return;
        Chunk typed = pending.front();
        pending.erase(pending.begin());
        rest = std::find_if(pending.begin(), pending.end(), [](const Chunk& chunk) { return chunk.answerEnds && chunk.answer; });
        typed.at = rest->at;
        pending.insert(rest + 1, typed);
    }

    // A terminal hands over what it has; a file or pipe is read a byte at a time, as the real port does.
    void deliver(std::string& into) {
        std::string delivered;
        bool answer = pending.front().answer;
        if (!options.inputIsTerminal) {
            Chunk& first = pending.front();
            delivered = first.bytes.substr(0, 1);
            first.bytes.erase(0, 1);
            if (first.bytes.empty()) pending.erase(pending.begin());
        } else {
            // As the real port, at most one buffer of 4 KB a read.
            while (!pending.empty() && pending.front().at <= clock && delivered.size() < readBufferSize) {
                keepAnswersWhole();
                if (pending.front().at > clock) break;
                Chunk& first = pending.front();
                if (first.answer) answerInProgress = !first.answerEnds;
                std::size_t take = std::min(first.bytes.size(), readBufferSize - delivered.size());
                delivered += first.bytes.substr(0, take);
                answer = answer && first.answer;
                first.bytes.erase(0, take);
                if (first.bytes.empty()) pending.erase(pending.begin());
            }
        }
        into += delivered;
        LogEntry entry{Direction::Input, clock, delivered};
        entry.answer = answer;
        log.push_back(entry);
    }

    void answerQueries() {
        std::vector<TerminalScreen::Query> asked;
        asked.swap(screen.queries);
        std::vector<std::pair<int, int>> positions;
        positions.swap(screen.queryPositions);
        if (options.emulator == Emulator::Silent) return;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            TerminalScreen::Query query = asked[i];
            bool cprOnly = options.emulator == Emulator::CprOnly;
            std::string reply;
            switch (query) {
                case TerminalScreen::Query::CursorPosition:  // CPR
                    reply = "\x1B[" + std::to_string(positions[i].first) + ";" +
                            std::to_string(positions[i].second) + "R";
                    break;
                case TerminalScreen::Query::Status:  // DSR: terminal OK
                    // Qodem's ANSI mode answers DSR 6 alone.
                    if (options.emulator == Emulator::NoStatus || options.emulator == Emulator::AnsiSys || cprOnly)
                        continue;
                    reply = "\x1B[0n";
                    break;
                case TerminalScreen::Query::DeviceAttributes:  // DA1
                    if (cprOnly) continue;
                    if (options.emulator == Emulator::SyncTerm)
                        reply = "\x1B[=67;84;101;114;109;1;316c";
                    else if (options.emulator == Emulator::AnsiSys)
                        reply = std::string("\x1B[?\0", 4);  // cut short, a NUL behind: Qodem's ANSI mode
                    else
                        reply = "\x1B[?1;2c";
                    break;
                case TerminalScreen::Query::KittyFlags:
                    if (options.emulator != Emulator::Kitty) continue;
                    reply = "\x1B[?" +
                            std::to_string(screen.kittyFlags.empty() ? 0 : screen.kittyFlags.back()) + "u";
                    break;
            }
            scheduleAnswer(reply);
        }
    }

    // An answer on its way, as the chosen timing brings it; answers never overtake each other.
    void scheduleAnswer(const std::string& reply) {
        Clock::time_point when = std::max(clock + options.answerLatency, lastAnswerAt);
        switch (options.answerTiming) {
            case AnswerTiming::Whole:
                schedule(when, reply, true);
                break;
            case AnswerTiming::ByteByByte:
                for (std::size_t i = 0; i < reply.size(); ++i, when += options.answerGap)
                    schedule(when, reply.substr(i, 1), true, i + 1 == reply.size());
                when -= options.answerGap;
                break;
            case AnswerTiming::SplitInTwo:
                schedule(when, reply.substr(0, reply.size() / 2), true, false);
                when += options.answerGap;
                schedule(when, reply.substr(reply.size() / 2), true);
                break;
            case AnswerTiming::Twice:
                schedule(when, reply, true);
                schedule(when + options.answerGap, reply, true);
                break;
        }
        lastAnswerAt = when;
    }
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
            found += "cursor at " + std::to_string(model.row) + "," + std::to_string(column) +
                     " in the model, at " + std::to_string(shown.row) + "," + std::to_string(shown.column) +
                     " on the terminal\n";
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
