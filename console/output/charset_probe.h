// Which character set the caller's terminal speaks: the names QGATE_CHARSET and the
// locale give, and the probe that measures whether the terminal decodes UTF-8. Pure:
// the console writes the probe and reads the report; the order of the clues is the
// terminal profile's (settleCharset).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/output/renderer.h"

namespace qgate {

// "cp437", "utf8" or "utf-8" in any case; anything else (or unset) forces nothing.
std::optional<Charset> forcedCharset(const char* value);
bool localeSaysUtf8(const char* value);

// The probe: é, two bytes in UTF-8. A terminal that decodes UTF-8 moves one column
// for it, an 8-bit terminal two.
inline constexpr std::string_view charsetProbe = "\xC3\xA9";

// Where the probe goes on a terminal of rows x columns: at the cursor, with room for
// both bytes and the column after them; in the last two columns at the start of the
// next row, since the cells after the cursor are the ones the BBS left blank.
std::pair<int, int> probePlace(std::pair<int, int> cursor, int rows, int columns);

// The bytes that write the probe at row, column. With the private modes (a terminal
// that identified itself), autowrap off and the cursor hidden first, so that an 8-bit
// terminal neither wraps nor shows it moving.
enum class ProbeModes { Private, None };
std::string probeSequence(int row, int column, ProbeModes modes);

// After the probe and its report, on a VT-class terminal: a glyph of one cell in
// every charset and REP right behind it (terminals repeat only the glyph just drawn),
// then a second report. A terminal that draws REP moves two columns, one that
// ignores it one.
inline constexpr std::string_view repeatProbe = "x\x1B[b";  // REP, once

// Whether the report after the REP probe shows the glyph repeated: two columns on
// from the report before it, on its row.
bool repeatShown(std::pair<int, int> beforeRepeat, std::pair<int, int> afterRepeat);

// What the cursor report after the probe at row, column says; nothing when it is
// neither one column on nor two.
std::optional<Charset> measuredCharset(int row, int column, std::pair<int, int> report);

// Blanks over the cells the probe wrote (one when the terminal decodes UTF-8, else
// two), in the colours the terminal has, and the cursor back at `cursor`. Spaces, not
// ECH: every terminal class has them.
std::string probeErase(int row, int column, std::optional<Charset> measured, std::pair<int, int> cursor);
// The same over `cells` cells: the probe, and the REP probe's glyphs.
std::string probeErase(int row, int column, int cells, std::pair<int, int> cursor);

}  // namespace qgate
