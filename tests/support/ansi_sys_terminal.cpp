/*
 * Plays a byte stream onto a PC text screen the way an ANSI.SYS-style console does, keeping cells,
 * cursor, colours and counters in an AnsiSysTerminal. feed draws plain bytes at once; an ESC opens
 * a pending sequence, and each later byte goes to escapeSequence until the sequence is acted on or
 * drawn as junk. The pending bytes live in the terminal, so a sequence may be split between calls
 * of feed. inAnsiSysSet alone decides what is accepted, and the code that acts on a sequence
 * relies on that. Queries are only recorded; ansiSysAnswer makes the text of a reply.
 */
#include "tests/support/ansi_sys_terminal.h"

#include <algorithm>

namespace qgate {

namespace {

// ANSI 1 (red) gives PC 4 and ANSI 4 (blue) gives PC 1. The mask keeps the index inside the table.
int pcColor(int ansi) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // the PC and ANSI swap red and blue
    return map[ansi & 7];
}

// Packs a PC attribute byte: blink in bit 7, background in bits 4 to 6, bold in bit 3, foreground
// below. Bold ANSI red on blue gives 0x10 | 0x08 | 4 = 0x1C. Reverse swaps the colours but not
// bold, so bold 7 on 0 becomes 0x78.
std::uint8_t currentAttribute(const AnsiSysTerminal& t) {
    int foreground = pcColor(t.reverse ? t.background : t.foreground);
    int background = pcColor(t.reverse ? t.foreground : t.background);
    return static_cast<std::uint8_t>((t.blink ? 0x80 : 0) | (background << 4) | (t.bold ? 0x08 : 0) | foreground);
}

AnsiSysCell blank(const AnsiSysTerminal& t) { return AnsiSysCell{' ', currentAttribute(t), true, false}; }

void scrollUp(AnsiSysTerminal& t) {
    ++t.scrolls;
    // Each row moves up by one. The ranges overlap, which std::copy allows here because the
    // destination starts before the source.
    std::copy(t.cells.begin() + t.columns, t.cells.end(), t.cells.begin());
    // The row that comes in was not drawn by the bytes: it takes the colours selected.
    AnsiSysCell incoming = blank(t);
    incoming.written = false;
    std::fill(t.cells.end() - t.columns, t.cells.end(), incoming);
}

// The column stays as it is; a carriage return has to set it back.
void lineFeed(AnsiSysTerminal& t) {
    if (t.row < t.rows)
        ++t.row;
    else
        scrollUp(t);
}

void glyph(AnsiSysTerminal& t, std::uint8_t byte, bool junk) {
    AnsiSysCell& cell = t.at(t.row, t.column);
    // The old cell's draw count is read before the cell is replaced, so it goes on counting
    // through overdrawing.
    cell = AnsiSysCell{byte, currentAttribute(t), true, junk, cell.draws + 1};
    ++t.glyphsDrawn;
    if (junk) ++t.junkDrawn;
    if (t.column < t.columns) {
        ++t.column;
    } else {
        // The wrap comes at once, not with the next glyph: a character in the last column of the
        // last row scrolls the screen straight away.
        t.column = 1;
        lineFeed(t);
    }
}

void junkText(AnsiSysTerminal& t, std::string_view text) {
    for (char c : text) glyph(t, static_cast<std::uint8_t>(c), true);
}

// The relative moves come through here too, so they stop at the edge and never scroll. From column
// 3, five to the left asks for -2, lands on 1 and counts as one clamped move.
void moveTo(AnsiSysTerminal& t, int r, int c) {
    if (r < 1 || r > t.rows || c < 1 || c > t.columns) ++t.clampedMoves;
    t.row = std::clamp(r, 1, t.rows);
    t.column = std::clamp(c, 1, t.columns);
}

// Parameters as numbers; -1 for one left empty. Empty when one is not a number.
bool numbers(std::string_view text, std::vector<int>& values) {
    values.clear();
    // No text gives no values at all, which is not the same as one value left empty.
    if (text.empty()) return true;
    int value = -1;
    for (char c : text) {
        if (c == ';') {
            values.push_back(value);
            value = -1;
        } else if (c >= '0' && c <= '9') {
            // The first digit replaces the -1 and later ones shift it: "12" goes -1, 1, 12.
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else {
            return false;
        }
    }
    // The last value has no semicolon after it. So "5;" gives 5 and -1, and ";5" gives -1 and 5.
    values.push_back(value);
    return true;
}

// A count that is missing, empty or zero moves by one.
int countOf(const std::vector<int>& values) { return values.empty() || values[0] <= 0 ? 1 : values[0]; }

// The first test also takes in -1, an empty value, which graphicRendition treats as 0.
bool knownRendition(int value) {
    return value <= 1 || value == 5 || value == 7 || (value >= 30 && value <= 37) || (value >= 40 && value <= 47);
}

// The values apply in order, so "0;1" resets and then sets bold; no values at all means a reset.
// The last two branches only subtract, so they depend on inAnsiSysSet having refused numbers
// outside 30-37 and 40-47.
void graphicRendition(AnsiSysTerminal& t, std::vector<int> values) {
    if (values.empty()) values.push_back(0);
    for (int value : values) {
        if (value <= 0) {
            t.foreground = 7;
            t.background = 0;
            t.bold = t.blink = t.reverse = false;
        } else if (value == 1) {
            t.bold = true;
        } else if (value == 5) {
            t.blink = true;
        } else if (value == 7) {
            t.reverse = true;
        } else if (value < 40) {
            t.foreground = value - 30;
        } else {
            t.background = value - 40;
        }
    }
}

// Acts on a complete CSI sequence; false when it is not in the set.
bool controlSequence(AnsiSysTerminal& t, std::string_view parameters, char final) {
    // A refused sequence returns before anything in the terminal has changed, and the caller draws
    // it as text.
    if (!inAnsiSysSet(parameters, final, t.queries)) return false;
    std::vector<int> values;
    numbers(parameters, values);
    switch (final) {
        case 'H':
        case 'f':  // CUP
            // Each coordinate falls back to 1 by itself: "5" goes to row 5, column 1, and ";10" to
            // row 1, column 10.
            moveTo(t, values.empty() || values[0] <= 0 ? 1 : values[0],
                   values.size() < 2 || values[1] <= 0 ? 1 : values[1]);
            return true;
        case 'A': moveTo(t, t.row - countOf(values), t.column); return true;  // CUU
        case 'B': moveTo(t, t.row + countOf(values), t.column); return true;  // CUD
        case 'C': moveTo(t, t.row, t.column + countOf(values)); return true;  // CUF
        case 'D': moveTo(t, t.row, t.column - countOf(values)); return true;  // CUB
        case 'J':                                                             // ED 2, which homes the cursor
            // Erased cells take the colours selected now, not the default ones.
            std::fill(t.cells.begin(), t.cells.end(), blank(t));
            t.row = t.column = 1;
            return true;
        case 'K':  // EL 0
            for (int c = t.column; c <= t.columns; ++c) t.at(t.row, c) = blank(t);
            return true;
        case 'm': graphicRendition(t, values); return true;
        case 's':
            t.savedRow = t.row;
            t.savedColumn = t.column;
            return true;
        case 'u':
            t.row = t.savedRow;
            t.column = t.savedColumn;
            return true;
        default:  // the queries: nothing drawn
            // The cursor position is stored with the request, so later output does not change what
            // it reports.
            t.requests.push_back(
                AnsiSysRequest{final, values.empty() || values[0] < 0 ? 0 : values[0], t.row, t.column});
            return true;
    }
}

// Takes the pending sequence on as far as the bytes go: acts on it when it is
// complete and known, shows it as junk when it cannot be.
void escapeSequence(AnsiSysTerminal& t) {
    const std::string& s = t.pending;
    // A lone ESC waits for the byte that shows what it begins.
    if (s.size() < 2) return;
    // Both bytes are drawn, even when the second is another ESC: it does not open a new sequence.
    if (s[1] != '[') {
        junkText(t, s);
        t.pending.clear();
        return;
    }
    std::size_t k = 2;
    while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 && static_cast<unsigned char>(s[k]) <= 0x3F) ++k;
    if (k == s.size()) return;  // not complete yet
    // The first byte outside 0x20-0x3F ends the sequence, whatever it is. A carriage return here
    // is drawn as junk and does not move the cursor.
    auto final = static_cast<unsigned char>(s[k]);
    if (final >= 0x40 && final <= 0x7E &&
        controlSequence(t, std::string_view(s).substr(2, k - 2), static_cast<char>(final))) {
        t.pending.clear();
        return;
    }
    // Unknown or broken: all of it as text, up to and with the byte that ended it.
    junkText(t, std::string_view(s).substr(0, k + 1));
    t.pending.clear();
}

}  // namespace

bool inAnsiSysSet(std::string_view parameters, char final, AnsiSysQueries queries) {
    std::vector<int> values;
    if (!numbers(parameters, values)) return false;
    auto only = [&](int value) { return values.size() == 1 && values[0] == value; };
    switch (final) {
        case 'H':
        case 'f': return values.size() <= 2;  // CUP
        case 'A':
        case 'B':
        case 'C':
        case 'D': return values.size() <= 1;                                        // CUU, CUD, CUF, CUB
        // ED without a parameter is refused, although EL without one is accepted.
        case 'J': return only(2);                                                   // ED: only the whole screen
        case 'K': return values.size() <= 1 && (values.empty() || values[0] <= 0);  // EL: only to the end of the line
        // One unknown value refuses the whole sequence, so "1;4" does not even set bold. An empty
        // list passes.
        case 'm': return std::all_of(values.begin(), values.end(), knownRendition);
        case 's':
        case 'u': return values.empty();
        case 'n': return only(6) || (queries == AnsiSysQueries::Qodem && only(5));  // DSR
        case 'c':                                                                   // DA1
            return queries == AnsiSysQueries::Qodem && (values.empty() || only(0));
        default: return false;
    }
}

std::string ansiSysAnswer(std::string_view parameters, char final, AnsiSysQueries queries, int row, int column) {
    std::vector<int> values;
    if (!inAnsiSysSet(parameters, final, queries) || !numbers(parameters, values)) return "";
    // The set check has made sure that 'n' has exactly one value, so values[0] exists. Row 3,
    // column 15 is answered with ESC and "[3;15R"; an accepted 5 falls through to the empty
    // answer.
    if (final == 'n' && values[0] == 6) return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "R";
    // The length has to be given because the fourth byte is a NUL, at which a plain literal would
    // be cut off.
    if (final == 'c') return std::string("\x1B[?\0", 4);
    return "";
}

AnsiSysTerminal::AnsiSysTerminal(int rowCount, int columnCount, AnsiSysQueries chosen)
    : rows(rowCount), columns(columnCount), queries(chosen), cells(static_cast<std::size_t>(rowCount * columnCount)) {}

void feed(AnsiSysTerminal& t, std::string_view bytes) {
    for (char c : bytes) {
        auto byte = static_cast<std::uint8_t>(c);
        // This comes before the switch, so control bytes inside a sequence belong to it and are
        // not acted on.
        if (!t.pending.empty()) {
            t.pending += c;
            escapeSequence(t);
            continue;
        }
        switch (byte) {
            case 0x1B: t.pending += c; break;
            case '\r': t.column = 1; break;
            case '\n': lineFeed(t); break;
            case 0x08:  // BS
                // Backspace only moves the cursor; the cell keeps its character, and at column 1
                // nothing happens.
                if (t.column > 1) --t.column;
                break;
            case 0x07:  // BEL
                ++t.bells;
                break;
            // Control bytes without a case above, tab among them, are drawn as junk glyphs. Bytes
            // from 0x80 up are ordinary characters.
            default: glyph(t, byte, byte < 0x20 || byte == 0x7F);
        }
    }
}

// This counts junk glyphs as they are drawn, so one that was later overdrawn or scrolled away
// still counts.
int junkCells(const AnsiSysTerminal& terminal) { return terminal.junkDrawn; }

}  // namespace qgate
