// The 80x25 text screen as the door draws it: cells, cursor, colours and
// every rule of printing. Pure: it performs no I/O. The terminal layer mirrors
// it; hooks let the console pace frames and sound the bell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/run_time_error.h"

namespace qgate {

inline constexpr int screenRows = 25;
inline constexpr int screenColumns = 80;
inline constexpr int windowLastRow = 24;  // rows 1 to 24 scroll; row 25 never does
inline constexpr int cellCount = screenRows * screenColumns;

enum class PrintEnd { NewLine, Stay, NextZone };
enum class CursorShape { Normal, Underline, HalfBlock };

struct Cell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;
    // False for cells the door has not drawn: the terminal keeps what it shows there.
    bool known = false;
    bool operator==(const Cell&) const = default;
};

// Told about changes before they happen, so that a paced renderer can send the
// previous frame first. Every member may be left empty.
struct ScreenEvents {
    virtual ~ScreenEvents() = default;
    virtual void beforeCellChange(int /*index*/) {}
    virtual void beforeScroll() {}
    virtual void bell() {}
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
    bool functionKeyLine = false;
    bool cursorVisible = false;
    CursorShape cursorShape = CursorShape::Normal;
    // Printer echo: bytes the byte writer handled, for the console to send on.
    bool printerEcho = false;
    std::string printerOutput;
    std::uint64_t scrollCount = 0;
    bool clearing = false;  // set while clearScreen blanks cells, for the frame pacing  // window scrolls so far; lets the line editor follow its text
    ScreenEvents* events = nullptr;
};

inline int cellIndex(int row, int column) { return (row - 1) * screenColumns + (column - 1); }
inline const Cell& cellAt(const ScreenModel& screen, int row, int column) {
    return screen.cells[cellIndex(row, column)];
}

std::uint8_t attributeOf(int foreground, int background);

// The console's start: colours 7 on 0, cursor from the terminal, contents unknown.
void startScreen(ScreenModel& screen, int terminalRow, int terminalColumn);

// Raises error 5 for a foreground outside 0-31 or a background outside 0-15.
void setColor(ScreenModel& screen, int foreground, std::optional<int> background,
              const CallSite& site);
// Raises error 5 outside rows 1-25 and columns 1-80, and for row 25 while the
// function-key line is on.
void locate(ScreenModel& screen, int row, int column, const CallSite& site);
void clearScreen(ScreenModel& screen);
void printText(ScreenModel& screen, std::string_view text, PrintEnd end);

enum class Echo { Printer, None };
// One byte through the byte writer: glyphs are stored, control bytes act.
void writeByte(ScreenModel& screen, std::uint8_t byte, Echo echo = Echo::Printer);
void lineEnd(ScreenModel& screen, Echo echo = Echo::Printer);
void zoneStep(ScreenModel& screen);
void scrollWindow(ScreenModel& screen);
// Runs the scroll that openConsole left pending, if any.
void settleStart(ScreenModel& screen);

bool isGlyphByte(std::uint8_t byte);

}  // namespace qgate
