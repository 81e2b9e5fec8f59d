/*
 * Finds the character set from a name, or from how far the cursor moves over a two-byte probe. The
 * row and column from probePlace must go unchanged to probeSequence, measuredCharset and
 * probeErase, since the measurement is the distance from that place.
 */
#include "console/output/charset_probe.h"

#include <strings.h>
#include <algorithm>

namespace qgate {

std::optional<Charset> forcedCharset(const char* value) {
    if (!value) return std::nullopt;
    if (strcasecmp(value, "cp437") == 0) return Charset::Cp437;
    if (strcasecmp(value, "utf8") == 0 || strcasecmp(value, "utf-8") == 0) return Charset::Utf8;
    return std::nullopt;
}

bool localeSaysUtf8(const char* value) {
    if (!value) return false;
    std::string_view text(value);
    // Found anywhere in the value, so en_US.UTF-8 matches; a mixed-case Utf-8 does not.
    for (std::string_view marker : {"UTF-8", "utf-8", "UTF8", "utf8"})
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

std::pair<int, int> probePlace(std::pair<int, int> cursor, int rows, int columns) {
    // With 80 columns, column 78 still fits: the bytes take 78 and 79 and the cursor ends on 80.
    if (cursor.second <= columns - 2) return cursor;
    if (cursor.first < rows) return {cursor.first + 1, 1};
    // The last row has no row below without scrolling, so the probe backs up to the last column
    // that fits.
    return {cursor.first, std::max(1, columns - 2)};
}

std::string probeSequence(int row, int column, ProbeModes modes) {
    std::string out;
    if (modes == ProbeModes::Private) out += "\x1B[?7l\x1B[?25l";  // DECAWM off, DECTCEM: hide
    out += cursorPosition(row, column);
    out += charsetProbe;
    return out;
}

std::optional<Charset> measuredCharset(int row, int column, std::pair<int, int> report) {
    // On another row the column difference measures nothing.
    if (report.first != row) return std::nullopt;
    int moved = report.second - column;
    if (moved == 1) return Charset::Utf8;
    if (moved == 2) return Charset::Cp437;
    return std::nullopt;
}

std::string probeErase(int row, int column, std::optional<Charset> measured, std::pair<int, int> cursor) {
    return probeErase(row, column, measured == Charset::Utf8 ? 1 : 2, cursor);
}

std::string probeErase(int row, int column, int cells, std::pair<int, int> cursor) {
    std::string out = cursorPosition(row, column);
    // A negative count would turn into a huge size.
    out.append(static_cast<std::size_t>(std::max(cells, 0)), ' ');
    out += cursorPosition(cursor.first, cursor.second);
    return out;
}

bool repeatShown(std::pair<int, int> beforeRepeat, std::pair<int, int> afterRepeat) {
    return afterRepeat.first == beforeRepeat.first && afterRepeat.second == beforeRepeat.second + 2;
}

}  // namespace qgate
