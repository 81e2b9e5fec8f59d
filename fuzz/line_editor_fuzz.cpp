// Bytes become a start position and a sequence of keys for a fresh line
// editor; after every key the reply and the screen model must agree.
//
// Input: byte 0 picks the prompt row (1 to 24), byte 1 the prompt length (0 to
// 80, so the reply may start in column 81), byte 2 the colours; then pairs of
// (selector, value), selector modulo 16:
//   0-7   character key of code `value` (0, 3 and 13 included)
//   8-11  extended key: a key of the editor's table for values below 128, else scan `value`
//   12-13 control character 1-31 other than Ctrl+C and Enter
//   14    put the batch in (no further key waits)
//   15    value modulo 16: 0 break key, 1 Enter, else put the batch in
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "console/input/key_event.h"
#include "console/line/line_editor.h"
#include "console/output/screen_model.h"

namespace qgate {
namespace {

// clang-format off
constexpr std::uint8_t tableScans[] = {
     83,  82,  75,  77,  71,  79, 115, 116, 117,  59,  68, 133, 134,  72,  80, 119,
    118,   3,  15,  30,  73,  81, 132, 120, 114,  84, 140,  16,
};
// clang-format on

[[noreturn]] void fail(const char* what, int index) {
    std::fprintf(stderr, "line editor property broken: %s (index %d)\n", what, index);
    std::abort();
}

void check(bool holds, const char* what, int index = -1) {
    if (!holds) fail(what, index);
}

// Where reply index `index` stands now: the start moves up one row per scroll.
std::pair<int, int> placeOf(const LineEditor& editor, const ScreenModel& screen, int index) {
    long long startRow = editor.startRow - static_cast<long long>(screen.scrollCount - editor.startScrollCount);
    long long linear = (startRow - 1) * screenColumns + (editor.startColumn - 1) + index;
    return {static_cast<int>(linear / screenColumns + 1), static_cast<int>(linear % screenColumns + 1)};
}

struct Watch {
    int highWater = 0;  // the longest the reply has been: cells past its end must be blank
    bool hasBeforeStart = false;
    std::uint8_t beforeStart = 0;  // the prompt's last cell, which the editor never touches
};

void checkReplyShown(const LineEditor& editor, const ScreenModel& screen, Watch& watch) {
    int length = static_cast<int>(editor.reply.size());
    check(length <= replyMaxLength, "reply longer than 255");
    check(editor.reply.find('\0') == std::string::npos, "reply holds 0");
    check(editor.cursor >= 0 && editor.cursor <= length, "cursor outside the reply");
    check(static_cast<int>(editor.batch.size()) <= batchCapacity, "batch over 16");
    int covered = length > watch.highWater ? length : watch.highWater;
    for (int i = 0; i < covered; ++i) {
        auto [row, column] = placeOf(editor, screen, i);
        check(row >= 1 && row <= windowLastRow, "reply outside the window", i);
        const Cell& cell = cellAt(screen, row, column);
        if (i < length) {
            check(cell.glyph == static_cast<std::uint8_t>(editor.reply[i]), "cell differs", i);
            check(cell.attribute == screen.attribute, "cell attribute differs", i);
        } else {
            check(cell.glyph == ' ', "cell past the end not blank", i);
        }
    }
    watch.highWater = covered;
    auto [row, column] = placeOf(editor, screen, editor.cursor);
    check(screen.row == row && screen.column == column, "screen cursor away from the cursor");
    if (watch.hasBeforeStart) {
        auto [startRow, startColumn] = placeOf(editor, screen, 0);
        check(screen.cells[cellIndex(startRow, startColumn) - 1].glyph == watch.beforeStart,
              "cell before the reply changed");
    }
    check(screen.printerOutput.empty(), "editor writing reached the printer");
}

KeyEvent keyFrom(std::uint8_t selector, std::uint8_t value) {
    switch (selector % 16) {
        case 8:
        case 9:
        case 10:
        case 11: return extendedKey(value < 128 ? tableScans[value % std::size(tableScans)] : value);
        case 12:
        case 13: {
            std::uint8_t code = static_cast<std::uint8_t>(1 + value % 31);
            return characterKey(code == 3 || code == 13 ? 8 : code);
        }
        default: return characterKey(value);
    }
}

}  // namespace
}  // namespace qgate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qgate;
    if (size < 3) return 0;
    ScreenModel screen;
    for (auto& cell : screen.cells) cell = Cell{'.', 0x07, true};
    int promptRow = 1 + data[0] % windowLastRow;
    int promptLength = data[1] % (screenColumns + 1);
    locate(screen, promptRow, 1);
    for (int i = 0; i < promptLength; ++i) writeByte(screen, 'P');
    setColor(screen, data[2] % 32, data[2] % 16);
    // The echo is on, yet the editor's own writing must never reach the printer.
    screen.printerEcho = true;

    LineEditor editor;
    startEditor(editor, screen);
    Watch watch;
    auto [startRow, startColumn] = placeOf(editor, screen, 0);
    if (startRow > 1 || startColumn > 1) {
        watch.hasBeforeStart = true;
        watch.beforeStart = screen.cells[cellIndex(startRow, startColumn) - 1].glyph;
    }
    checkReplyShown(editor, screen, watch);

    for (std::size_t at = 3; at + 1 < size; at += 2) {
        std::uint8_t selector = data[at];
        std::uint8_t value = data[at + 1];
        bool putIn = selector % 16 == 14 || (selector % 16 == 15 && value % 16 > 1);
        if (putIn) {
            putBatch(editor, screen);
            check(editor.batch.empty(), "batch left after putBatch");
            checkReplyShown(editor, screen, watch);
            continue;
        }
        KeyEvent key = selector % 16 != 15 ? keyFrom(selector, value) : value % 16 == 0 ? breakKey() : characterKey(13);
        EditAction action = editKey(editor, screen, key);
        checkReplyShown(editor, screen, watch);
        if (action == EditAction::Enter) {
            std::string reply = editor.reply;
            int enterCursor = editor.cursor;
            auto place = placeOf(editor, screen, enterCursor);
            check(editor.batch.empty(), "batch left at Enter");
            check(finishEnter(editor, screen) == enterCursor, "finishEnter cursor");
            check(editor.reply == reply, "Enter changed the reply");
            check(editor.cursor == static_cast<int>(reply.size()), "Enter left the cursor inside");
            check(screen.row == place.first && screen.column == place.second, "Enter moved the screen cursor");
            return 0;
        }
        if (action == EditAction::Break) {
            finishBreak(editor, screen);
            checkReplyShown(editor, screen, watch);
            check(editor.cursor == static_cast<int>(editor.reply.size()), "break left the cursor inside");
            return 0;
        }
    }
    finishBreak(editor, screen);
    checkReplyShown(editor, screen, watch);
    return 0;
}
