// A terminal of the ANSI.SYS class for tests: a pure model of the screen that a
// terminal knowing only the DOS ANSI.SYS set makes of the bytes written to it.
//
// It takes CP437 bytes and acts on CR, LF, BS and BEL, and on CUP (CSI r;c H or
// f), CUU, CUD, CUF, CUB, ED 2 (which homes the cursor), EL 0, SGR 0, 1, 5, 7,
// 30-37 and 40-47, save and restore cursor (CSI s, CSI u) and CPR's request
// (CSI 6 n), and, as its queries choose, DA1 (CSI c) and DSR 5 (CSI 5 n). The
// answers are left to whoever plays the terminal (see ansiSysAnswer). Autowrap is always on and wraps at once: a glyph
// in the last column moves the cursor to the next row, and one in the last cell scrolls the whole screen. Erases and
// scrolls fill with the colours selected.
//
// Anything else is shown, as such terminals (and Qodem's ANSI mode) show it: ESC
// as its CP437 glyph, then the rest of the sequence as text; other control bytes
// as their glyphs. Those cells count as junk.
//
//     AnsiSysTerminal terminal;          // 80x25; AnsiSysTerminal terminal(24, 80)
//     feed(terminal, bytes);             // any split of the bytes gives the same screen
//     junkCells(terminal) == 0;          // nothing outside its set arrived
//     terminal.at(row, column).glyph;    // CP437 byte and PC attribute of a cell
//     terminal.requests;                 // the queries it took, to be answered
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qgate {

// What an ANSI.SYS-class terminal makes of the queries beyond CPR's request. DOS's
// ANSI.SYS knows CSI 6 n alone and shows CSI c and CSI 5 n as text, like any sequence
// outside its set. Qodem's ANSI mode takes both: it answers CSI c cut short, ESC [ ?
// with a NUL behind, and drops CSI 5 n unanswered.
enum class AnsiSysQueries { DosAnsiSys, Qodem };

// Whether a complete control sequence, CSI then its parameter and intermediate bytes
// then its final byte, is one the terminal acts on or takes; else it shows it as text.
bool inAnsiSysSet(std::string_view parameters, char final, AnsiSysQueries queries);
// The terminal's answer to a sequence in its set, empty for none: the cursor report
// for CSI 6 n, Qodem's cut-short reply for CSI c.
std::string ansiSysAnswer(std::string_view parameters, char final, AnsiSysQueries queries, int row, int column);

struct AnsiSysCell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;  // as a PC attribute: blink, background, bright, foreground
    bool written = false;           // drawn or erased by the bytes fed, not there from the start
    bool junk = false;              // shows a sequence or control byte the terminal does not know
    int draws = 0;                  // glyphs drawn into it since the start
};

// A query of its set that reached the terminal: CSI 6 n, or as its queries choose
// CSI 5 n or CSI c; where the cursor stood.
struct AnsiSysRequest {
    char final;
    int parameter;  // 0 for CSI c
    int row;
    int column;
};

struct AnsiSysTerminal {
    explicit AnsiSysTerminal(int rows = 25, int columns = 80, AnsiSysQueries queries = AnsiSysQueries::DosAnsiSys);

    int rows;
    int columns;
    AnsiSysQueries queries;
    std::vector<AnsiSysCell> cells;  // row by row
    int row = 1;                     // the cursor, always shown
    int column = 1;
    int scrolls = 0;       // whole-screen scrolls: LF on the last row, or a glyph in the last cell
    int clampedMoves = 0;  // CUP or relative moves that asked for a place beyond the screen
    int junkDrawn = 0;     // junk glyphs drawn since the start, also those drawn over since
    int glyphsDrawn = 0;   // every glyph, junk or not
    int bells = 0;
    std::vector<AnsiSysRequest> requests;  // the queries, in the order they came, for the one who answers

    AnsiSysCell& at(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * columns + (c - 1))]; }
    const AnsiSysCell& at(int r, int c) const { return cells[static_cast<std::size_t>((r - 1) * columns + (c - 1))]; }

    // The colours selected, and the parts of a sequence not complete yet.
    int foreground = 7;  // ANSI colour numbers 0-7
    int background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    int savedRow = 1;
    int savedColumn = 1;
    std::string pending;  // ESC and what followed it so far
};

// Interprets bytes as the terminal does; a sequence may be split across calls.
void feed(AnsiSysTerminal& terminal, std::string_view bytes);
// The junk glyphs drawn since the start: zero when every byte was in its set.
int junkCells(const AnsiSysTerminal& terminal);

}  // namespace qgate
