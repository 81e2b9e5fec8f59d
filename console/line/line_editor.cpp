#include "console/line/line_editor.h"

#include <algorithm>

namespace qgate {

namespace {

constexpr std::uint8_t cursorLeftByte = 29;
constexpr std::uint8_t space = ' ';

// What a key asks of the editor, once the key's two spellings are merged.
enum class EditCommand {
    Type,
    Enter,
    Break,
    Backspace,
    Delete,
    Tab,
    ToggleInsert,
    ToggleFunctionKeyLine,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    DeleteToEnd,
    DeleteAll,
    Nothing,
    NothingInsertOff,
    Bell,
};

EditCommand commandForCharacter(std::uint8_t code) {
    switch (code) {
        case 13: return EditCommand::Enter;                  // Enter, Ctrl+M
        case 3: return EditCommand::Break;                   // Ctrl+C
        case 8: return EditCommand::Backspace;               // Backspace, Ctrl+H
        case 9: return EditCommand::Tab;                     // Tab, Ctrl+I
        case 18: return EditCommand::ToggleInsert;           // Ctrl+R
        case 20: return EditCommand::ToggleFunctionKeyLine;  // Ctrl+T
        case 29: return EditCommand::Left;                   // Ctrl+]
        case 28: return EditCommand::Right;                  // Ctrl+Backslash
        case 11: return EditCommand::Home;                   // Ctrl+K
        case 14: return EditCommand::End;                    // Ctrl+N
        case 2: return EditCommand::WordLeft;                // Ctrl+B
        case 6: return EditCommand::WordRight;               // Ctrl+F
        case 5: return EditCommand::DeleteToEnd;             // Ctrl+E
        case 27: return EditCommand::DeleteAll;              // Esc
        case 21: return EditCommand::DeleteAll;              // Ctrl+U
        case 10: return EditCommand::NothingInsertOff;       // Ctrl+J
        case 7: return EditCommand::Bell;                    // Ctrl+G
        case 12: return EditCommand::Bell;                   // Ctrl+L
        case 30: return EditCommand::Bell;                   // Ctrl+^
        case 31: return EditCommand::Bell;                   // Ctrl+_
        default: return EditCommand::Type;
    }
}

EditCommand commandForScan(std::uint8_t scan) {
    switch (scan) {
        case 83: return EditCommand::Delete;        // Del
        case 82: return EditCommand::ToggleInsert;  // Ins
        case 75: return EditCommand::Left;
        case 77: return EditCommand::Right;
        case 71: return EditCommand::Home;
        case 79: return EditCommand::End;
        case 115: return EditCommand::WordLeft;     // Ctrl+Left
        case 116: return EditCommand::WordRight;    // Ctrl+Right
        case 117: return EditCommand::DeleteToEnd;  // Ctrl+End
        case 133: return EditCommand::Nothing;      // F11
        case 134: return EditCommand::Nothing;      // F12
        default:
            if (scan >= 59 && scan <= 68) return EditCommand::Nothing;  // F1 to F10
            return EditCommand::Bell;  // Up, Down, Ctrl+Home, Ctrl+PgDn and all the rest
    }
}

EditCommand commandFor(const KeyEvent& key) {
    switch (key.kind) {
        case KeyKind::Character: return key.picture ? EditCommand::Type : commandForCharacter(key.code);
        case KeyKind::Extended: return commandForScan(key.scan);
        case KeyKind::Break: return EditCommand::Break;
    }
    return EditCommand::Bell;
}

bool isWordCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int length(const LineEditor& editor) { return static_cast<int>(editor.reply.size()); }

// Leftward moves with the byte writer's cursor left, which goes from column 1
// to column 80 of the row above.
void moveLeft(ScreenModel& screen, int count) {
    for (int i = 0; i < count; ++i) writeByte(screen, cursorLeftByte, Echo::None);
}

// Every character a reply holds is a glyph byte, so this stores cells only.
void writeReply(const LineEditor& editor, ScreenModel& screen, int from, int to) {
    for (int i = from; i < to; ++i) writeByte(screen, static_cast<std::uint8_t>(editor.reply[i]), Echo::None);
}

// Column 81 shows no cursor: write the cell at the cursor there (a space past
// the end) so that the cursor stands on it in column 1 of the next row.
void wrapFix(const LineEditor& editor, ScreenModel& screen) {
    if (screen.column <= screenColumns) return;
    std::uint8_t held = editor.cursor < length(editor) ? static_cast<std::uint8_t>(editor.reply[editor.cursor]) : space;
    writeByte(screen, held, Echo::None);
    moveLeft(screen, 1);
}

// The screen cursor stands at oldCursor; the reply changed from index `from`
// on and was oldLength long. Rewrites the changed part, blanks what the reply
// no longer covers and puts the screen cursor at the editor's cursor.
void showChange(const LineEditor& editor, ScreenModel& screen, int oldCursor, int from, int oldLength) {
    moveLeft(screen, oldCursor - from);
    writeReply(editor, screen, from, length(editor));
    for (int i = length(editor); i < oldLength; ++i) writeByte(screen, space, Echo::None);
    moveLeft(screen, std::max(length(editor), oldLength) - editor.cursor);
    wrapFix(editor, screen);
}

// Moving right writes the characters passed over again, as Right does.
void moveCursorTo(LineEditor& editor, ScreenModel& screen, int target) {
    if (target < editor.cursor)
        moveLeft(screen, editor.cursor - target);
    else
        writeReply(editor, screen, editor.cursor, target);
    editor.cursor = target;
    wrapFix(editor, screen);
}

// The batch or the spaces of Tab: all of them, or none and the bell.
void putCharacters(LineEditor& editor, ScreenModel& screen, const std::string& text) {
    if (text.empty()) return;
    int count = static_cast<int>(text.size());
    int oldLength = length(editor);
    int oldCursor = editor.cursor;
    int newLength = editor.insertMode ? oldLength + count : std::max(oldLength, oldCursor + count);
    if (newLength > replyMaxLength) {
        ringBell(screen);
        return;
    }
    if (editor.insertMode)
        editor.reply.insert(static_cast<std::size_t>(oldCursor), text);
    else
        editor.reply.replace(static_cast<std::size_t>(oldCursor), text.size(), text);
    editor.cursor = oldCursor + count;
    showChange(editor, screen, oldCursor, oldCursor, oldLength);
}

void deleteCharacters(LineEditor& editor, ScreenModel& screen, int from, int count, int newCursor) {
    int oldLength = length(editor);
    int oldCursor = editor.cursor;
    editor.reply.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
    editor.cursor = newCursor;
    showChange(editor, screen, oldCursor, from, oldLength);
}

void typeCharacter(LineEditor& editor, ScreenModel& screen, std::uint8_t code) {
    if (static_cast<int>(editor.batch.size()) >= batchCapacity) putBatch(editor, screen);
    editor.batch.push_back(static_cast<char>(code));
}

int wordLeftTarget(const LineEditor& editor) {
    int i = editor.cursor;
    while (i > 0 && !isWordCharacter(editor.reply[i - 1])) --i;
    while (i > 0 && isWordCharacter(editor.reply[i - 1])) --i;
    return i;
}

int wordRightTarget(const LineEditor& editor) {
    int i = editor.cursor;
    while (i < length(editor) && isWordCharacter(editor.reply[i])) ++i;
    while (i < length(editor) && !isWordCharacter(editor.reply[i])) ++i;
    return i;
}

}  // namespace

void startEditor(LineEditor& editor, ScreenModel& screen) {
    editor = LineEditor{};
    settleStart(screen);
    wrapFix(editor, screen);
    editor.startRow = screen.row;
    editor.startColumn = screen.column;
    editor.startScrollCount = screen.scrollCount;
}

void putBatch(LineEditor& editor, ScreenModel& screen) {
    std::string text;
    text.swap(editor.batch);
    putCharacters(editor, screen, text);
}

EditAction editKey(LineEditor& editor, ScreenModel& screen, const KeyEvent& key) {
    EditCommand command = commandFor(key);
    if (command == EditCommand::Type) {
        // A reply never holds 0: the byte 0 of redirected input is typed as 254.
        typeCharacter(editor, screen, key.code == 0 ? 254 : key.code);
        return EditAction::Continue;
    }
    putBatch(editor, screen);
    switch (command) {
        case EditCommand::Type: break;
        case EditCommand::Enter: return EditAction::Enter;
        case EditCommand::Break: return EditAction::Break;
        case EditCommand::Backspace:
            if (length(editor) == 0) break;
            if (editor.cursor == 0)
                deleteCharacters(editor, screen, 0, 1, 0);
            else
                deleteCharacters(editor, screen, editor.cursor - 1, 1, editor.cursor - 1);
            break;
        case EditCommand::Delete:
            if (editor.cursor < length(editor)) deleteCharacters(editor, screen, editor.cursor, 1, editor.cursor);
            break;
        case EditCommand::Tab:
            // Tab stops count from the reply's start, not from the screen column.
            putCharacters(editor, screen, std::string(8 - editor.cursor % 8, ' '));
            break;
        case EditCommand::ToggleInsert: editor.insertMode = !editor.insertMode; break;
        case EditCommand::ToggleFunctionKeyLine:
            // Shows nothing now: the next clearScreen draws or blanks row 25.
            screen.functionKeyLine = !screen.functionKeyLine;
            break;
        case EditCommand::Left:
            editor.insertMode = false;
            if (editor.cursor > 0) moveCursorTo(editor, screen, editor.cursor - 1);
            break;
        case EditCommand::Right:
            editor.insertMode = false;
            if (editor.cursor < length(editor))
                moveCursorTo(editor, screen, editor.cursor + 1);
            else
                typeCharacter(editor, screen, space);
            break;
        case EditCommand::Home:
            editor.insertMode = false;
            moveCursorTo(editor, screen, 0);
            break;
        case EditCommand::End:
            editor.insertMode = false;
            moveCursorTo(editor, screen, length(editor));
            break;
        case EditCommand::WordLeft:
            editor.insertMode = false;
            moveCursorTo(editor, screen, wordLeftTarget(editor));
            break;
        case EditCommand::WordRight:
            editor.insertMode = false;
            moveCursorTo(editor, screen, wordRightTarget(editor));
            break;
        case EditCommand::DeleteToEnd:
            editor.insertMode = false;
            if (editor.cursor < length(editor))
                deleteCharacters(editor, screen, editor.cursor, length(editor) - editor.cursor, editor.cursor);
            break;
        case EditCommand::DeleteAll:
            editor.insertMode = false;
            if (length(editor) > 0) deleteCharacters(editor, screen, 0, length(editor), 0);
            break;
        case EditCommand::Nothing: break;
        case EditCommand::NothingInsertOff: editor.insertMode = false; break;
        case EditCommand::Bell: ringBell(screen); break;
    }
    return EditAction::Continue;
}

int finishEnter(LineEditor& editor, ScreenModel& screen) {
    putBatch(editor, screen);
    int enterCursor = editor.cursor;
    int row = screen.row;
    int column = screen.column;
    // The rest of the reply stands where it is written again, so nothing moves.
    writeReply(editor, screen, editor.cursor, length(editor));
    editor.cursor = length(editor);
    screen.row = row;
    screen.column = column;
    return enterCursor;
}

void finishBreak(LineEditor& editor, ScreenModel& screen) {
    putBatch(editor, screen);
    moveCursorTo(editor, screen, length(editor));
}

CursorShape cursorShapeFor(const LineEditor& editor) {
    return editor.insertMode ? CursorShape::HalfBlock : CursorShape::Underline;
}

}  // namespace qgate
