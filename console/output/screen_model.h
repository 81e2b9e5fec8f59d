// The 80x25 text screen as the door draws it: cells, cursor, colours and
// every rule of printing. Pure: it performs no I/O, never waits and never reads;
// it records what the terminal has not yet seen, and terminal_output sends it at
// the console's waits and ends.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "console/output/cell_set.h"

namespace qgate {

inline constexpr int screenRows = 25;
inline constexpr int screenColumns = 80;
inline constexpr int windowLastRow = 24;  // rows 1 to 24 scroll; row 25 never does
inline constexpr int cellCount = screenRows * screenColumns;

// A set of rows, bit 0 for row 1.
using RowMask = std::uint32_t;
constexpr RowMask rowBit(int row) { return RowMask{1} << (row - 1); }

enum class PrintEnd { NewLine, Stay, NextZone };
enum class CursorShape { Normal, Underline, HalfBlock };

struct Cell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;
    // False for cells the door has not drawn: the terminal keeps what it shows there.
    bool known = false;
    // Always 0: it makes a cell one 32-bit word, which the model and the renderer
    // compare and copy whole, a row of cells as its bytes.
    std::uint8_t spare = 0;
    friend bool operator==(const Cell& a, const Cell& b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
};
static_assert(sizeof(Cell) == 4 && std::is_trivially_copyable_v<Cell>);

// What changed since the terminal was last brought up to date: the model records
// it, the console reads it to send frames. Nothing here reaches the terminal.
struct ScreenDamage {
    CellSet<cellCount> cells;   // changed and not yet shown
    bool cellsUnshown = false;  // whether `cells` has a bit set, kept without a scan
    // The rows that may hold a cell of `cells`: each row that does, perhaps more.
    RowMask rows = 0;
    CellSet<cellCount> clearedOnly;  // of those, changed by a clear alone
    int scrolls = 0;                 // window scrolls not yet shown
    int bells = 0;
    std::uint64_t changes = 0;  // every change and bell since the start, counted
    // The console's operation under way: what was unshown when it began, and whether
    // it changed any of that again (drawing over a clear's blank is no such change).
    CellSet<cellCount> atOperationStart;
    bool overwroteUnshown = false;
    // False while the operation under way began with no cell unshown: it cannot draw
    // over an unshown change, and what it changed itself is not needed.
    bool operationTracked = true;
    // atOperationStart, byOperation and byOperationClearOnly are known to be empty.
    bool operationSetsClear = true;
    // What the operation under way changed itself, and of that what a clear alone did.
    CellSet<cellCount> byOperation;
    CellSet<cellCount> byOperationClearOnly;
};
struct ScreenModel {
    std::array<Cell, cellCount> cells{};
    int row = 1;
    int column = 1;  // 81 after writing column 80: the move down waits for the next glyph
    int foreground = 7;
    int background = 0;
    std::uint8_t attribute = 0x07;
    // openConsole found the cursor on row 25: the first operation scrolls first.
    bool startScrollPending = false;
    // Where the terminal's cursor stood at the start, on whatever row of whatever window.
    int terminalStartRow = 1;
    int terminalStartColumn = 1;
    bool functionKeyLine = false;
    bool cursorVisible = false;
    CursorShape cursorShape = CursorShape::Normal;
    // Printer echo: bytes the byte writer handled, for the console to send on.
    bool printerEcho = false;
    std::string printerOutput;
    std::uint64_t scrollCount = 0;  // window scrolls so far; lets the line editor follow its text
    bool clearing = false;          // set while clearScreen blanks cells
    ScreenDamage damage;
};

inline int cellIndex(int row, int column) { return (row - 1) * screenColumns + (column - 1); }
inline const Cell& cellAt(const ScreenModel& screen, int row, int column) {
    return screen.cells[cellIndex(row, column)];
}

std::uint8_t attributeOf(int foreground, int background);

// The console's start: colours 7 on 0, cursor from the terminal, contents unknown.
void startScreen(ScreenModel& screen, int terminalRow, int terminalColumn);

// Whether setColor and locate may take these: foreground 0-31 and background 0-15;
// rows 1-25 and columns 1-80, row 25 not while the function-key line is on.
bool colorArgumentsValid(int foreground, std::optional<int> background);
bool locateArgumentsValid(const ScreenModel& screen, int row, int column);
// Both take only valid arguments; the console checks them first.
void setColor(ScreenModel& screen, int foreground, std::optional<int> background);
void locate(ScreenModel& screen, int row, int column);
void clearScreen(ScreenModel& screen);
void printText(ScreenModel& screen, std::string_view text, PrintEnd end);
// Whether printText(screen, text, end) could change a cell or scroll. An empty text that
// ends on the cursor's row, or moves down without scrolling, changes neither: then
// nothing shown or unshown is drawn over.
bool printTextChangesCells(const ScreenModel& screen, std::string_view text, PrintEnd end);

enum class Echo { Printer, None };
// One byte through the byte writer: glyphs are stored, control bytes act.
void writeByte(ScreenModel& screen, std::uint8_t byte, Echo echo = Echo::Printer);
void lineEnd(ScreenModel& screen, Echo echo = Echo::Printer);
void zoneStep(ScreenModel& screen);
void scrollWindow(ScreenModel& screen);
// Runs the scroll that openConsole left pending, if any.
void settleStart(ScreenModel& screen);

bool isGlyphByte(std::uint8_t byte);

// The cursor as the terminal shows it: shown in a shape while a reply is typed,
// and before a command and at the end; hidden otherwise.
void showCursor(ScreenModel& screen, CursorShape shape);
void hideCursor(ScreenModel& screen);
// The printer echo switched by its request.
void switchPrinterEcho(ScreenModel& screen);
// The terminal shows none of the model's cells any more (a command drew, or the
// echo starts on another terminal): all unknown, nothing unshown.
void forgetCells(ScreenModel& screen);
// The cursor at a place the terminal reported, clamped to the screen.
void adoptCursor(ScreenModel& screen, int row, int column);
// The report's CR LF at the ends: column 1 of the next row, row 24 at most. Draws nothing.
void followReportLineEnd(ScreenModel& screen);
void followReportGlyph(ScreenModel& screen);
// The bell a full keyboard buffer rings, as byte 7 rings it, with nothing else of the byte writer.
void ringBell(ScreenModel& screen);

// A console operation begins: changes from here on that undo unshown ones are noted.
void beginOperation(ScreenModel& screen);
bool damagePending(const ScreenDamage& damage);
// The state from before the operation under way, whose damage was `before`, has been
// shown (as a frame of its own): what is unshown now is what the operation changed,
// its scrolls and its bells.
void earlierStateShown(ScreenDamage& damage, const ScreenDamage& before);
// The terminal has been brought up to date: nothing is unshown.
void damageShown(ScreenDamage& damage);

}  // namespace qgate
