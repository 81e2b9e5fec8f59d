#include "console/output/screen_model.h"

#include <algorithm>

namespace qgate {

namespace {

void storeCell(ScreenModel& screen, int row, int column, std::uint8_t glyph) {
    int index = cellIndex(row, column);
    Cell next{glyph, screen.attribute, true};
    if (screen.cells[index] == next) return;
    screen.cells[index] = next;
    ScreenDamage& damage = screen.damage;
    ++damage.changes;
    damage.cellsUnshown = true;
    damage.rows |= rowBit(row);
    auto cell = static_cast<std::size_t>(index);
    if (!damage.operationTracked && !screen.clearing) [[likely]] {
        damage.cells.set(cell);
        damage.clearedOnly.reset(cell);
        return;
    }
    damage.operationSetsClear = false;
    // A clear wipes whatever was unshown; other drawing only what was more than a clear's blank.
    bool clearedOnly = damage.clearedOnly.test(cell);
    if (damage.atOperationStart.test(cell) && (screen.clearing || !clearedOnly)) damage.overwroteUnshown = true;
    bool clearedBefore = !damage.cells.test(cell) || clearedOnly;
    damage.cells.set(cell);
    damage.clearedOnly.assign(cell, screen.clearing && clearedBefore);
    bool clearedInOperation = !damage.byOperation.test(cell) || damage.byOperationClearOnly.test(cell);
    damage.byOperation.set(cell);
    damage.byOperationClearOnly.assign(cell, screen.clearing && clearedInOperation);
}

// Text that fits on the cursor's row, with no printer echo and no clear under way, is
// stored cell after cell without the byte writer up to its first control byte, as the
// byte writer would store those glyphs. Returns how many bytes were stored: the rest,
// from that control byte on, is the byte writer's.
std::size_t storeGlyphRun(ScreenModel& screen, std::string_view text) {
    if (screen.printerEcho || screen.clearing || screen.column + static_cast<int>(text.size()) - 1 > screenColumns)
        return 0;
    std::size_t glyphs = 0;
    while (glyphs < text.size() && static_cast<std::uint8_t>(text[glyphs]) >= 32) ++glyphs;
    ScreenDamage& damage = screen.damage;
    if (damage.operationTracked) {
        for (std::size_t i = 0; i < glyphs; ++i)
            storeCell(screen, screen.row, screen.column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]));
    } else {
        // Nothing unshown to draw over: each change is stored and marked, and counted once.
        // A cell is one word: the glyph's byte, the attribute and known.
        const int first = cellIndex(screen.row, screen.column);
        constexpr int glyphShift = std::endian::native == std::endian::little ? 0 : 24;
        const auto drawn = std::bit_cast<std::uint32_t>(Cell{0, screen.attribute, true});
        Cell* cells = &screen.cells[static_cast<std::size_t>(first)];
        // The changes are noted a bit a cell from the run's start, without a branch: the
        // run is one row's at most, 80 cells, so two words hold them. They then go into
        // the damage sets' words where the run starts.
        static_assert(screenColumns <= 128);
        auto store = [&](std::size_t from, std::size_t to) {
            std::uint64_t noted = 0;
            for (std::size_t i = from; i < to; ++i) {
                const std::uint32_t next = drawn | std::uint32_t{static_cast<std::uint8_t>(text[i])} << glyphShift;
                noted |= std::uint64_t{std::bit_cast<std::uint32_t>(cells[i]) != next} << (i - from);
                cells[i] = std::bit_cast<Cell>(next);
            }
            return noted;
        };
        const std::uint64_t changes[2] = {store(0, std::min<std::size_t>(glyphs, 64)),
                                          glyphs > 64 ? store(64, glyphs) : 0};
        const auto changed = static_cast<std::uint64_t>(std::popcount(changes[0]) + std::popcount(changes[1]));
        using Damage = decltype(damage.cells);
        const std::size_t word = static_cast<std::size_t>(first) / Damage::wordBits;
        const std::size_t shift = static_cast<std::size_t>(first) % Damage::wordBits;
        const std::uint64_t spread[3] = {
            changes[0] << shift,
            (shift == 0 ? 0 : changes[0] >> (Damage::wordBits - shift)) | changes[1] << shift,
            shift == 0 ? 0 : changes[1] >> (Damage::wordBits - shift),
        };
        for (std::size_t i = 0; i < 3 && word + i < Damage::wordCount; ++i) {
            damage.cells.words[word + i] |= spread[i];
            damage.clearedOnly.words[word + i] &= ~spread[i];
        }
        if (changed != 0) {
            damage.cellsUnshown = true;
            damage.rows |= rowBit(screen.row);
            damage.changes += changed;
        }
    }
    screen.column += static_cast<int>(glyphs);
    return glyphs;
}

inline void echoToPrinter(ScreenModel& screen, std::string_view bytes, Echo echo) {
    if (echo == Echo::Printer && screen.printerEcho) [[unlikely]]
        screen.printerOutput.append(bytes);
}

// Line end without the printer: the move down that column 81 implies.
void moveToNextLine(ScreenModel& screen) {
    if (screen.row < windowLastRow) {
        ++screen.row;
    } else {
        scrollWindow(screen);
        screen.row = windowLastRow;
    }
    screen.column = 1;
}

void writeGlyph(ScreenModel& screen, std::uint8_t glyph) {
    if (screen.column > screenColumns) moveToNextLine(screen);
    storeCell(screen, screen.row, screen.column, glyph);
    ++screen.column;
}

void clearRow(ScreenModel& screen, int row) {
    for (int column = 1; column <= screenColumns; ++column) storeCell(screen, row, column, ' ');
}

void drawFunctionKeyLine(ScreenModel& screen) {
    static constexpr int starts[] = {1, 9, 17, 25, 33, 41, 49, 57, 65, 73};
    clearRow(screen, screenRows);
    for (int key = 1; key <= 10; ++key) {
        std::string label = std::to_string(key);
        for (std::size_t i = 0; i < label.size(); ++i)
            storeCell(screen, screenRows, starts[key - 1] + static_cast<int>(i), static_cast<std::uint8_t>(label[i]));
    }
}

}  // namespace

std::uint8_t attributeOf(int foreground, int background) {
    int blink = foreground >= 16 ? 0x80 : 0;
    return static_cast<std::uint8_t>(blink | ((background % 8) << 4) | (foreground % 16));
}

bool isGlyphByte(std::uint8_t byte) {
    switch (byte) {
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 28:
        case 29:
        case 30:
        case 31: return false;
        default: return true;
    }
}

void startScreen(ScreenModel& screen, int terminalRow, int terminalColumn) {
    screen.foreground = 7;
    screen.background = 0;
    screen.attribute = 0x07;
    screen.terminalStartRow = terminalRow;
    screen.terminalStartColumn = terminalColumn;
    screen.column = terminalColumn < 1 ? 1 : terminalColumn > screenColumns ? screenColumns : terminalColumn;
    screen.row = terminalRow < 1 ? 1 : terminalRow > screenRows ? screenRows : terminalRow;
    // On row 25 the window makes room first. Below it (a taller window) the cursor stands
    // outside the model: nothing of the caller's rows is scrolled, and the console's
    // cursor waits on row 24 for the door's first screen.
    screen.startScrollPending = terminalRow == screenRows;
    if (screen.row == screenRows) screen.row = windowLastRow;
}

void settleStart(ScreenModel& screen) {
    if (!screen.startScrollPending) return;
    screen.startScrollPending = false;
    scrollWindow(screen);
}

void scrollWindow(ScreenModel& screen) {
    // What was unshown moves up with its rows and is shown at its new place; only the
    // top row leaves the window, so an earlier change there is lost unless sent first.
    ScreenDamage& damage = screen.damage;
    using Cells = CellSet<cellCount>;
    constexpr auto columns = static_cast<std::size_t>(screenColumns);
    static const Cells topRow = Cells::range(0, columns);
    static const Cells windowAboveLast = Cells::range(0, static_cast<std::size_t>(cellIndex(windowLastRow, 1)));
    static const Cells lastWindowRow = Cells::range(static_cast<std::size_t>(cellIndex(windowLastRow, 1)), columns);
    static const Cells bottomRow = Cells::range(static_cast<std::size_t>(cellIndex(screenRows, 1)), columns);
    auto shifted = [&](const Cells& bits) {
        return (bits.shiftedDown(columns) & windowAboveLast) | (bits & bottomRow);
    };
    if ((damage.atOperationStart & topRow).any()) damage.overwroteUnshown = true;
    damage.atOperationStart = shifted(damage.atOperationStart);
    damage.cells = shifted(damage.cells) | lastWindowRow;
    damage.cellsUnshown = true;
    damage.rows = damage.rows >> 1 | rowBit(windowLastRow) | (damage.rows & rowBit(screenRows));
    damage.clearedOnly = shifted(damage.clearedOnly);
    damage.byOperation = shifted(damage.byOperation) | lastWindowRow;
    damage.byOperationClearOnly = shifted(damage.byOperationClearOnly);
    damage.operationSetsClear = false;
    ++damage.scrolls;
    ++damage.changes;
    for (int index = 0; index < cellIndex(windowLastRow, 1); ++index)
        screen.cells[index] = screen.cells[index + screenColumns];
    for (int column = 1; column <= screenColumns; ++column)
        screen.cells[cellIndex(windowLastRow, column)] = Cell{' ', screen.attribute, true};
    ++screen.scrollCount;
}

bool colorArgumentsValid(int foreground, std::optional<int> background) {
    return foreground >= 0 && foreground <= 31 && (!background || (*background >= 0 && *background <= 15));
}

bool locateArgumentsValid(const ScreenModel& screen, int row, int column) {
    if (row < 1 || row > screenRows || column < 1 || column > screenColumns) return false;
    return !(row == screenRows && screen.functionKeyLine);
}

void setColor(ScreenModel& screen, int foreground, std::optional<int> background) {
    settleStart(screen);
    screen.foreground = foreground;
    if (background) screen.background = *background;
    screen.attribute = attributeOf(screen.foreground, screen.background);
}

void locate(ScreenModel& screen, int row, int column) {
    settleStart(screen);
    screen.row = row;
    screen.column = column;
}

void clearScreen(ScreenModel& screen) {
    screen.startScrollPending = false;  // the whole screen is blanked anyway
    screen.clearing = true;
    for (int row = 1; row < screenRows; ++row) clearRow(screen, row);
    if (screen.functionKeyLine)
        drawFunctionKeyLine(screen);
    else
        clearRow(screen, screenRows);
    screen.clearing = false;
    screen.row = 1;
    screen.column = 1;
}

void lineEnd(ScreenModel& screen, Echo echo) {
    settleStart(screen);
    echoToPrinter(screen, "\r\n", echo);
    moveToNextLine(screen);
}

namespace {

// Blanks to the next print zone, 14 columns wide; none when a whole zone would not fit
// after it on the row, and the step is then a line end.
int zoneSpaces(const ScreenModel& screen) {
    int spaces = 14 - ((screen.column - 1) % 14);
    return 81 - screen.column >= spaces + 14 ? spaces : 0;
}

}  // namespace

void zoneStep(ScreenModel& screen) {
    int spaces = zoneSpaces(screen);
    if (spaces == 0) {
        lineEnd(screen);
        return;
    }
    for (int i = 0; i < spaces; ++i) writeByte(screen, ' ');
}

void writeByte(ScreenModel& screen, std::uint8_t byte, Echo echo) {
    settleStart(screen);
    switch (byte) {
        case 7:  // BEL
            echoToPrinter(screen, "\a", echo);
            ringBell(screen);
            return;
        case 9:  // HT: spaces up to the next column 8k+1; the printer gets the tab itself
            echoToPrinter(screen, "\t", echo);
            do {
                writeByte(screen, ' ', Echo::None);
            } while ((screen.column - 1) % 8 != 0);
            return;
        case 10:  // LF
        case 13:  // CR
            lineEnd(screen, echo);
            return;
        case 11:  // VT: home
            echoToPrinter(screen, "\v", echo);
            screen.row = 1;
            screen.column = 1;
            return;
        case 12:  // FF: clear
            echoToPrinter(screen, "\f", echo);
            clearScreen(screen);
            return;
        case 28:  // cursor right
            echoToPrinter(screen, "\x1C", echo);
            if (screen.column >= screenColumns) {
                if (screen.row < windowLastRow) {
                    ++screen.row;
                    screen.column = 1;
                }
            } else {
                ++screen.column;
            }
            return;
        case 29:  // cursor left
            echoToPrinter(screen, "\x1D", echo);
            if (screen.column > 1) {
                --screen.column;
            } else if (screen.row != 1 && screen.row != screenRows) {
                --screen.row;
                screen.column = screenColumns;
            }
            return;
        case 30:  // cursor up
            echoToPrinter(screen, "\x1E", echo);
            if (screen.row != 1 && screen.row != screenRows) --screen.row;
            return;
        case 31:  // cursor down
            echoToPrinter(screen, "\x1F", echo);
            if (screen.row < windowLastRow) ++screen.row;
            return;
        default:
            echoToPrinter(screen, std::string_view(reinterpret_cast<const char*>(&byte), 1), echo);
            writeGlyph(screen, byte);
            return;
    }
}

void printText(ScreenModel& screen, std::string_view text, PrintEnd end) {
    settleStart(screen);
    int length = static_cast<int>(text.size());
    if (screen.column != 1 && length > 81 - screen.column) lineEnd(screen);
    text.remove_prefix(storeGlyphRun(screen, text));
    for (char c : text) {
        auto byte = static_cast<std::uint8_t>(c);
        // A glyph with no printer echo is stored and nothing else: the byte writer's
        // dispatch is for control bytes and the echo.
        if (byte >= 32 && !screen.printerEcho) [[likely]]
            writeGlyph(screen, byte);
        else
            writeByte(screen, byte);
    }
    switch (end) {
        case PrintEnd::NewLine: lineEnd(screen); break;
        case PrintEnd::Stay: break;
        case PrintEnd::NextZone: zoneStep(screen); break;
    }
}

bool printTextChangesCells(const ScreenModel& screen, std::string_view text, PrintEnd end) {
    if (!text.empty() || screen.startScrollPending) return true;
    bool lineEndScrolls = screen.row >= windowLastRow;
    switch (end) {
        case PrintEnd::Stay: return false;
        case PrintEnd::NewLine: return lineEndScrolls;
        case PrintEnd::NextZone: return zoneSpaces(screen) != 0 || lineEndScrolls;
    }
    return true;
}

void showCursor(ScreenModel& screen, CursorShape shape) {
    screen.cursorShape = shape;
    screen.cursorVisible = true;
}

void hideCursor(ScreenModel& screen) { screen.cursorVisible = false; }

void switchPrinterEcho(ScreenModel& screen) { screen.printerEcho = !screen.printerEcho; }

void forgetCells(ScreenModel& screen) {
    for (Cell& cell : screen.cells) cell.known = false;
    damageShown(screen.damage);
}

void adoptCursor(ScreenModel& screen, int row, int column) {
    screen.row = row < 1 ? 1 : row > screenRows ? screenRows : row;
    screen.column = column < 1 ? 1 : column > screenColumns ? screenColumns : column;
}

void followReportLineEnd(ScreenModel& screen) {
    screen.column = 1;
    screen.row = screen.row + 1 > windowLastRow ? windowLastRow : screen.row + 1;
}

void followReportGlyph(ScreenModel& screen) { ++screen.column; }

void ringBell(ScreenModel& screen) {
    ++screen.damage.bells;
    ++screen.damage.changes;
}

namespace {

void clearOperationSets(ScreenDamage& damage) {
    if (damage.operationSetsClear) return;
    damage.atOperationStart.reset();
    damage.byOperation.reset();
    damage.byOperationClearOnly.reset();
    damage.operationSetsClear = true;
}

}  // namespace

void beginOperation(ScreenModel& screen) {
    ScreenDamage& damage = screen.damage;
    damage.overwroteUnshown = false;
    if (!damage.cellsUnshown) {
        // Nothing unshown to draw over: the operation's sets stay empty.
        clearOperationSets(damage);
        damage.operationTracked = false;
        return;
    }
    damage.operationTracked = true;
    damage.operationSetsClear = false;
    damage.atOperationStart = damage.cells;
    damage.byOperation.reset();
    damage.byOperationClearOnly.reset();
}

void earlierStateShown(ScreenDamage& damage, const ScreenDamage& before) {
    damage.scrolls = damage.scrolls > before.scrolls ? damage.scrolls - before.scrolls : 0;
    damage.bells = damage.bells > before.bells ? damage.bells - before.bells : 0;
    damage.cells = damage.byOperation;
    damage.cellsUnshown = damage.cells.any();
    damage.clearedOnly = damage.byOperationClearOnly;
}

bool damagePending(const ScreenDamage& damage) {
    return damage.cellsUnshown || damage.scrolls != 0 || damage.bells != 0;
}

void damageShown(ScreenDamage& damage) {
    // Cells cleared alone are among the cells unshown: with none of those, both sets are empty.
    if (damage.cellsUnshown) {
        damage.cells.reset();
        damage.clearedOnly.reset();
    }
    damage.rows = 0;
    damage.cellsUnshown = false;
    clearOperationSets(damage);
    damage.scrolls = 0;
    damage.bells = 0;
    damage.overwroteUnshown = false;
}

}  // namespace qgate
