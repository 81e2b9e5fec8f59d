// Which character set the caller's terminal speaks: the choice from what the door
// learns at start, and the probe that measures whether the terminal decodes
// UTF-8. Pure: the console writes the probe and reads the reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/renderer.h"

namespace qgate {

struct CharsetClues {
    std::optional<Charset> forced;     // QGATE_CHARSET
    bool ctermTerminal = false;        // the DA1 answer is CTerm's (SyncTERM): CP437
    std::optional<Charset> measured;   // what the probe found
    bool localeSaysUtf8 = false;       // LC_ALL, LC_CTYPE or LANG names UTF-8
};

// QGATE_CHARSET first, then a CTerm terminal, then the probe, then the locale.
Charset chooseCharset(const CharsetClues& clues);

// "cp437", "utf8" or "utf-8" in any case; anything else (or unset) forces nothing.
std::optional<Charset> forcedCharset(const char* value);
bool localeSaysUtf8(const char* value);

// Whether the probe can tell anything the clues do not already decide.
bool probeWanted(const CharsetClues& clues);

// The probe: é, two bytes in UTF-8. A terminal that decodes UTF-8 moves one column
// for it, an 8-bit terminal two.
inline constexpr std::string_view charsetProbe = "\xC3\xA9";

// Where the probe goes on the cursor's row: the cursor's column, but with room for
// both bytes and the column after them, since autowrap is off.
int probeColumn(int cursorColumn);

// The bytes that write the probe at row, column: autowrap off and the cursor hidden
// first, so that an 8-bit terminal neither wraps nor shows it moving.
std::string probeSequence(int row, int column);

// What the cursor report after the probe at row, column says; nothing when it is
// neither one column on nor two.
std::optional<Charset> measuredCharset(int row, int column, std::pair<int, int> report);

// Erases the cells the probe wrote, in the colours the terminal had, and puts the
// cursor back where it was; without a report both cells are erased.
std::string probeErase(int row, int column, std::optional<std::pair<int, int>> report, int cursorRow,
                       int cursorColumn);

}  // namespace qgate
