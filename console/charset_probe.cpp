/*
 * Decides between UTF-8 and CP437 by how far the cursor moves when a two-byte character is
 * written. A caller writes probeSequence at the column from probeColumn, gives the cursor report
 * to measuredCharset, and wipes the trace with probeErase. The result then joins the other clues
 * in chooseCharset. Nothing here keeps state, so the same row and column must go to all three
 * probe steps.
 */
#include "console/charset_probe.h"

#include <algorithm>
#include <strings.h>

namespace qgate {

namespace {

std::string cursorPositionTo(int row, int column) {
    return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";  // CUP
}

}  // namespace

Charset chooseCharset(const CharsetClues& clues) {
    if (clues.forced) return *clues.forced;
    if (clues.ctermTerminal) return Charset::Cp437;
    if (clues.measured) return *clues.measured;
    return clues.localeSaysUtf8 ? Charset::Utf8 : Charset::Cp437;
}

std::optional<Charset> forcedCharset(const char* value) {
    if (!value) return std::nullopt;
    if (strcasecmp(value, "cp437") == 0) return Charset::Cp437;
    if (strcasecmp(value, "utf8") == 0 || strcasecmp(value, "utf-8") == 0) return Charset::Utf8;
    return std::nullopt;
}

bool localeSaysUtf8(const char* value) {
    if (!value) return false;
    std::string_view text(value);
    for (std::string_view marker : {"UTF-8", "utf-8", "UTF8", "utf8"})
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

// Mirrors the first two branches of chooseCharset, which return before `measured` is looked at;
// keep both in step.
bool probeWanted(const CharsetClues& clues) { return !clues.forced && !clues.ctermTerminal; }

// From column 78 two cells end at 80; from 79 the cursor would stop at 80, one column on, and pass
// for UTF-8.
int probeColumn(int cursorColumn) { return std::clamp(cursorColumn, 1, 78); }

std::string probeSequence(int row, int column) {
    return "\x1B[?7l"   // DECAWM off
           "\x1B[?25l"  // DECTCEM: hide
           + cursorPositionTo(row, column) + std::string(charsetProbe);
}

std::optional<Charset> measuredCharset(int row, int column, std::pair<int, int> report) {
    if (report.first != row) return std::nullopt;
    int moved = report.second - column;
    if (moved == 1) return Charset::Utf8;
    if (moved == 2) return Charset::Cp437;
    return std::nullopt;
}

std::string probeErase(int row, int column, std::optional<std::pair<int, int>> report, int cursorRow,
                       int cursorColumn) {
    // An odd report counts as two cells.
    int cells = report && measuredCharset(row, column, *report) == Charset::Utf8 ? 1 : 2;
    return cursorPositionTo(row, column) + "\x1B[" + std::to_string(cells) + "X" +  // ECH
           cursorPositionTo(cursorRow, cursorColumn);
}

}  // namespace qgate
