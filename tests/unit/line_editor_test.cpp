/*
 * Drives a LineEditor with key events against an in-memory ScreenModel and compares the reply, the
 * cursor and the cells shown. A test writes a prompt, calls startEditor to fix where the reply
 * begins, then passes keys to editKey, which may hold typed characters in a batch until putBatch
 * or a later key puts them in. When editKey returns Enter or Break, finishEnter or finishBreak
 * completes the reply. A table covers single keys and wrapping, short tests cover the batch and
 * the ending calls, and a random walk recomputes the expected screen after each step.
 */
#include "console/line/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/input/key_event.h"
#include "console/output/screen_model.h"

namespace qgate {
namespace {

using Keys = std::vector<KeyEvent>;

// The left operand is taken by value, so sums chain without changing the shared key constants. The
// result is also a value, which lets a range-for run directly over text("ab") + left, since the
// loop keeps that temporary alive.
Keys operator+(Keys first, const Keys& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Keys text(std::string_view typed) {
    Keys keys;
    // The cast comes first because char may be signed: '\xE9' has to reach characterKey as 233,
    // not as a negative number.
    for (char c : typed) keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
    return keys;
}

// Keys as the keyboard reports them: character code with scan code, or the
// extended key's scan code alone.
// clang-format off
const Keys enter{characterKey(13, 28)},   ctrlM{characterKey(13, 50)};
// Both constants carry code 8 and differ only in scan code, 14 against 35, so the table can show
// that the result does not depend on which key produced the code.
const Keys backspace{characterKey(8, 14)}, ctrlH{characterKey(8, 35)};
const Keys tab{characterKey(9, 15)};
const Keys esc{characterKey(27, 1)},      ctrlU{characterKey(21, 22)};
// The trailing underscore keeps the constant's name apart from the function breakKey() that its
// initializer calls.
const Keys ctrlC{characterKey(3, 46)},    breakKey_{breakKey()};
const Keys ctrlR{characterKey(18, 19)},   ctrlT{characterKey(20, 20)};
const Keys ctrlB{characterKey(2, 48)},    ctrlF{characterKey(6, 33)};
const Keys ctrlE{characterKey(5, 18)},    ctrlJ{characterKey(10, 36)};
const Keys ctrlK{characterKey(11, 37)},   ctrlN{characterKey(14, 49)};
const Keys ctrlG{characterKey(7, 34)},    ctrlL{characterKey(12, 38)};
const Keys ctrlCaret{characterKey(30, 7)}, ctrlUnderscore{characterKey(31, 12)};
const Keys ctrlRightBracket{characterKey(29, 27)}, ctrlBackslash{characterKey(28, 43)};
const Keys home{extendedKey(71)},   up{extendedKey(72)},     left{extendedKey(75)};
const Keys right{extendedKey(77)},  end{extendedKey(79)},    down{extendedKey(80)};
const Keys ins{extendedKey(82)},    del{extendedKey(83)};
const Keys ctrlLeft{extendedKey(115)}, ctrlRight{extendedKey(116)}, ctrlEnd{extendedKey(117)};
const Keys ctrlPgDn{extendedKey(118)}, ctrlHome{extendedKey(119)};
const Keys f1{extendedKey(59)},     f10{extendedKey(68)},    f11{extendedKey(133)}, f12{extendedKey(134)};
const Keys altA{extendedKey(30)},   pgUp{extendedKey(73)},   shiftTab{extendedKey(15)};
// clang-format on

// The bells the model has rung, as its damage record counts them.
struct BellCounter {
    const ScreenModel& screen;
    // Taken when the counter is created, so bells rung earlier are left out. Members are
    // initialized in declaration order, so screen has to stay above start.
    int start = screen.damage.bells;
    int count() const { return screen.damage.bells - start; }
};

// A screen of '.' cells, so that every blank the editor writes shows, with a
// prompt of P's written from column 1 of the prompt row.
ScreenModel screenWithPrompt(int promptRow, int promptLength) {
    ScreenModel screen;
    // The cells are filled directly rather than with writeByte, so the fill itself neither moves
    // the cursor nor scrolls.
    for (auto& cell : screen.cells) cell = Cell{'.', 0x07, true};
    locate(screen, promptRow, 1);
    for (int i = 0; i < promptLength; ++i) writeByte(screen, 'P');
    return screen;
}

std::string cellsFrom(const ScreenModel& screen, int row, int column, std::size_t count) {
    std::string shown;
    // Reading stops at column 80 and does not go on to the next row, so the result can be shorter
    // than count. An expectation that spans a wrap therefore needs one entry for each row.
    for (std::size_t i = 0; i < count && column + static_cast<int>(i) <= screenColumns; ++i)
        shown.push_back(static_cast<char>(cellAt(screen, row, column + static_cast<int>(i)).glyph));
    return shown;
}

// Keys typed by hand: no further key waits after each, so the batch goes in
// after every key, as inputLine does. Enter and break end the reply.
EditAction typeByHand(LineEditor& editor, ScreenModel& screen, const Keys& keys) {
    // Keys after the one that ends the reply are not sent: text("z") + ctrlM + text("q") leaves
    // the reply "z".
    for (const auto& key : keys) {
        EditAction action = editKey(editor, screen, key);
        if (action == EditAction::Enter) {
            // The returned cursor is dropped here; FinishEnterReportsTheCursorAtEnter checks it.
            finishEnter(editor, screen);
            return action;
        }
        if (action == EditAction::Break) {
            finishBreak(editor, screen);
            return action;
        }
        // With this call after each key the batch does not build up, so a reply can be filled to
        // exactly 255 one character at a time. Without it the last characters typed would still be
        // waiting when the caller looks at the reply.
        putBatch(editor, screen);
    }
    return EditAction::Continue;
}

// A run of cells within one row, with row and column counted from 1. A final '.' in text shows
// that the editor wrote no further than that cell, while a space shows a cell that it blanked.
struct ExpectedCells {
    int row;
    int column;
    std::string text;
};

// One row of the key table: a prompt, the keys typed after it, and the state expected once they
// have all been handled or the reply has ended.
struct EditCase {
    const char* name;
    int promptRow;
    int promptLength;
    Keys keys;
    std::string reply;
    // Index into the reply, counted from 0. After Enter or Break it is the reply's length, even
    // where the screen cursor stays inside the reply: "abcdef", two lefts and Enter give 6 here
    // but column 38, not 40.
    int cursor;
    bool insertMode;
    // May be empty for cases that only move the cursor; nothing is then checked on the screen but
    // the cursor's place.
    std::vector<ExpectedCells> cells;
    // Where the screen cursor ends, counted from 1. For 255 characters starting in column 34 of
    // row 5, rows 5, 6 and 7 take 47, 80 and 80, which leaves 48 for row 8 and the cursor in
    // column 49.
    int screenRow;
    int screenColumn;
    // Bells and scrolls come last with defaults, so most rows leave them out. A row that expects a
    // scroll has to give its bell count too, as in "24, 3, 0, 1".
    int bells = 0;
    // Scrolls from just after the prompt is written. Expected rows are those after scrolling: with
    // a prompt of 78 in row 24, "abc" puts a and b in columns 79 and 80, that row moves up to 23,
    // and c stands in row 24.
    std::uint64_t scrolls = 0;
};

// Exactly enough to fill a row from column 34, since 33 + 47 is 80. The next character, or the
// cursor, then belongs in column 1 of the row below.
const std::string w47(47, 'w');

// Prompt row 5 with 33 characters puts the reply's start in column 34.
// clang-format off
const EditCase editCases[] = {
    {"backspace at 0 deletes the character at the cursor", 5, 33, text("abc") + home + backspace,
     "bc", 0, false, {{5, 34, "bc ."}}, 5, 34},
    {"ctrl+h is backspace", 5, 33, text("abc") + left + ctrlH,
     "ac", 1, false, {{5, 34, "ac ."}}, 5, 35},
    {"backspace in an empty reply does nothing", 5, 33, backspace,
     "", 0, false, {{5, 34, ".."}}, 5, 34},
    {"del at the end does nothing", 5, 33, text("ab") + del,
     "ab", 2, false, {{5, 34, "ab."}}, 5, 36},
    {"del inside closes the gap", 5, 33, text("abc") + home + del,
     "bc", 0, false, {{5, 34, "bc ."}}, 5, 34},
    {"right at the end of ab types a space", 5, 33, text("ab") + right,
     "ab ", 3, false, {{5, 34, "ab ."}}, 5, 37},
    {"ctrl+backslash at the end types a space and ends insert mode", 5, 33,
     text("ab") + ins + ctrlBackslash,
     "ab ", 3, false, {{5, 34, "ab ."}}, 5, 37},
    {"right inside moves over the characters", 5, 33, text("abc") + home + right + right,
     "abc", 2, false, {{5, 34, "abc."}}, 5, 36},
    {"home then x overwrites", 5, 33, text("abc") + home + text("x"),
     "xbc", 1, false, {{5, 34, "xbc."}}, 5, 35},
    {"home, ins, x inserts", 5, 33, text("abc") + home + ins + text("x"),
     "xabc", 1, true, {{5, 34, "xabc."}}, 5, 35},
    {"ins, home, x overwrites: home ends insert mode", 5, 33, text("abc") + ins + home + text("x"),
     "xbc", 1, false, {{5, 34, "xbc."}}, 5, 35},
    {"ctrl+r switches insert mode", 5, 33, text("abc") + ctrlK + ctrlR + text("x"),
     "xabc", 1, true, {{5, 34, "xabc."}}, 5, 35},
    {"ctrl+n goes to the end", 5, 33, text("abc") + home + ctrlN,
     "abc", 3, false, {{5, 34, "abc."}}, 5, 37},
    {"ctrl+] goes left and ends insert mode", 5, 33, text("abc") + ins + ctrlRightBracket,
     "abc", 2, false, {{5, 34, "abc."}}, 5, 36},
    {"left at 0 does nothing but ends insert mode", 5, 33, text("a") + home + ins + left,
     "a", 0, false, {{5, 34, "a."}}, 5, 34},
    {"end after home", 5, 33, text("abcd") + home + end,
     "abcd", 4, false, {{5, 34, "abcd."}}, 5, 38},
    {"esc erases the whole reply", 5, 33, text("abc") + left + esc,
     "", 0, false, {{5, 33, "P   ."}}, 5, 34},
    {"ctrl+u erases the whole reply", 5, 33, text("abc") + ctrlU,
     "", 0, false, {{5, 33, "P   ."}}, 5, 34},
    {"ctrl+end at 1 of abc leaves a", 5, 33, text("abc") + home + right + ctrlEnd,
     "a", 1, false, {{5, 34, "a  ."}}, 5, 35},
    {"ctrl+e at 1 of abc leaves a", 5, 33, text("abc") + home + right + ctrlE,
     "a", 1, false, {{5, 34, "a  ."}}, 5, 35},
    {"ctrl+left from the end of one two", 5, 33, text("one two") + ctrlLeft,
     "one two", 4, false, {{5, 34, "one two."}}, 5, 38},
    {"ctrl+left twice", 5, 33, text("one two") + ctrlLeft + ctrlLeft,
     "one two", 0, false, {}, 5, 34},
    {"ctrl+b is word left", 5, 33, text("one two") + ctrlB + ctrlB,
     "one two", 0, false, {}, 5, 34},
    {"ctrl+right from 0", 5, 33, text("one two") + home + ctrlRight,
     "one two", 4, false, {}, 5, 38},
    {"ctrl+right twice reaches the end and types no space", 5, 33,
     text("one two") + home + ctrlRight + ctrlRight,
     "one two", 7, false, {{5, 34, "one two."}}, 5, 41},
    {"ctrl+f is word right", 5, 33, text("one two") + home + ctrlF + ctrlF + ctrlF,
     "one two", 7, false, {}, 5, 41},
    {"punctuation separates words", 5, 33, text("ab, cd") + ctrlLeft + ctrlLeft,
     "ab, cd", 0, false, {}, 5, 34},
    {"codes above 127 separate words", 5, 33, text("x\xE9y") + ctrlLeft,
     "x\xE9y", 2, false, {}, 5, 36},
    {"digits are word characters for word left", 5, 33, text("ab 12cd") + ctrlLeft,
     "ab 12cd", 3, false, {}, 5, 37},
    {"digits are word characters for word right", 5, 33, text("4a2 x") + home + ctrlRight,
     "4a2 x", 4, false, {}, 5, 38},
    {"tab at 3 puts 5 spaces, counted from the reply's start", 5, 33, text("abc") + tab,
     "abc     ", 8, false, {{5, 34, "abc     ."}}, 5, 42},
    {"tab at 8 puts 8 spaces", 5, 33, text("abcdefgh") + tab,
     "abcdefgh        ", 16, false, {{5, 34, "abcdefgh        ."}}, 5, 50},
    {"tab in insert mode inserts its spaces", 5, 33, text("abc") + home + ins + tab,
     "        abc", 8, true, {{5, 34, "        abc."}}, 5, 42},
    {"255 characters fill the reply; the 256th rings the bell", 5, 33,
     text(std::string(255, 'a')) + text("b"),
     std::string(255, 'a'), 255, false, {{8, 1, std::string(48, 'a') + "."}}, 8, 49, 1},
    {"tab at the end of 250 characters rings the bell and adds nothing", 5, 33,
     text(std::string(250, 'a')) + tab,
     std::string(250, 'a'), 250, false, {{8, 1, std::string(43, 'a') + "."}}, 8, 44, 1},
    {"inserting into a full reply rings the bell", 5, 33,
     text(std::string(255, 'a')) + home + ins + text("b"),
     std::string(255, 'a'), 0, true, {{5, 34, "aa"}}, 5, 34, 1},
    {"overwriting a full reply is allowed", 5, 33,
     text(std::string(255, 'a')) + home + text("b"),
     "b" + std::string(254, 'a'), 1, false, {{5, 34, "ba"}}, 5, 35},
    {"a reply reaching column 80 leaves the cursor in column 1 below", 5, 33, text(w47),
     w47, 47, false, {{5, 79, "ww"}, {6, 1, " ."}}, 6, 1},
    {"backspace from column 1 goes to column 80 of the row above", 5, 33, text(w47) + backspace,
     std::string(46, 'w'), 46, false, {{5, 79, "w "}, {6, 1, " ."}}, 5, 80},
    {"left from column 1 goes to column 80 of the row above", 5, 33,
     text(w47 + "w") + backspace + left,
     w47, 46, false, {{5, 79, "ww"}, {6, 1, " ."}}, 5, 80},
    {"inserting before a wrap pushes the text over the row end", 5, 33,
     text(w47) + home + ins + text("x"),
     "x" + w47, 1, true, {{5, 34, "xw"}, {5, 80, "w"}, {6, 1, "w."}}, 5, 35},
    {"right onto column 81 inside the reply shows the cursor on the next character", 5, 78,
     text("abcd") + home + right + right,
     "abcd", 2, false, {{5, 79, "ab"}, {6, 1, "cd."}}, 6, 1},
    {"word right onto column 81 inside the reply", 5, 33,
     text(std::string(46, 'w') + " xy") + home + ctrlRight,
     std::string(46, 'w') + " xy", 47, false, {{5, 79, "w "}, {6, 1, "xy."}}, 6, 1},
    {"esc blanks every row the reply covered", 5, 33, text(w47 + "www") + esc,
     "", 0, false, {{5, 79, "  "}, {6, 1, "   ."}}, 5, 34},
    {"a prompt ending in column 80 starts the reply on the next row", 10, 80, {},
     "", 0, false, {{10, 79, "PP"}, {11, 1, " ."}}, 11, 1},
    {"typing after a prompt ending in column 80", 10, 80, text("ab"),
     "ab", 2, false, {{10, 79, "PP"}, {11, 1, "ab."}}, 11, 3},
    {"a prompt ending in column 80 of row 24 scrolls the window", 24, 80, text("ab"),
     "ab", 2, false, {{23, 1, std::string(80, 'P')}, {24, 1, "ab "}}, 24, 3, 0, 1},
    {"a reply wrapping on row 24 scrolls the window", 24, 78, text("abc"),
     "abc", 3, false, {{23, 77, "PPab"}, {24, 1, "c "}}, 24, 2, 0, 1},
    {"backspace back over a scrolled wrap", 24, 78, text("abc") + backspace + backspace,
     "a", 1, false, {{23, 77, "PPa "}, {24, 1, "  "}}, 23, 80, 0, 1},
    {"inserting across a scrolled wrap", 24, 78, text("abc") + home + ins + text("x"),
     "xabc", 1, true, {{23, 77, "PPxa"}, {24, 1, "bc "}}, 23, 80, 0, 1},
    {"enter inside the reply leaves the cursor where it was pressed", 5, 33,
     text("abcdef") + left + left + enter,
     "abcdef", 6, false, {{5, 34, "abcdef."}}, 5, 38},
    {"ctrl+m is enter", 5, 33, text("z") + ctrlM + text("q"),
     "z", 1, false, {{5, 34, "z."}}, 5, 35},
    {"enter at 0 of a reply reaching column 80", 5, 33, text(w47) + home + enter,
     w47, 47, false, {{5, 80, "w"}}, 5, 34},
    {"break moves the cursor to the end of the reply", 5, 33, text("abc") + home + breakKey_,
     "abc", 3, false, {{5, 34, "abc."}}, 5, 37},
    {"ctrl+c is break", 5, 33, text("abc") + left + ctrlC + text("q"),
     "abc", 3, false, {{5, 34, "abc."}}, 5, 37},
    {"function keys do nothing and keep insert mode", 5, 33, text("ab") + ins + f1 + f10 + f11 + f12,
     "ab", 2, true, {{5, 34, "ab."}}, 5, 36},
    {"ctrl+j does nothing but ends insert mode", 5, 33, text("ab") + ins + ctrlJ,
     "ab", 2, false, {{5, 34, "ab."}}, 5, 36},
    {"backspace keeps insert mode", 5, 33, text("abc") + ins + backspace,
     "ab", 2, true, {{5, 34, "ab ."}}, 5, 36},
    {"ctrl+h keeps insert mode", 5, 33, text("abc") + ins + ctrlH,
     "ab", 2, true, {{5, 34, "ab ."}}, 5, 36},
    {"del keeps insert mode", 5, 33, text("abc") + home + ins + del,
     "bc", 0, true, {{5, 34, "bc ."}}, 5, 34},
    {"ctrl+t keeps insert mode", 5, 33, text("ab") + ins + ctrlT,
     "ab", 2, true, {{5, 34, "ab."}}, 5, 36},
    {"bell keys ring and keep insert mode", 5, 33,
     text("ab") + ins + ctrlG + ctrlL + ctrlCaret + ctrlUnderscore + up + down + ctrlHome + ctrlPgDn,
     "ab", 2, true, {{5, 34, "ab."}}, 5, 36, 8},
    {"other extended keys ring", 5, 33, text("ab") + altA + pgUp + shiftTab,
     "ab", 2, false, {{5, 34, "ab."}}, 5, 36, 3},
    {"characters typed with ctrl keys show as glyphs", 5, 33,
     Keys{characterKey(1), characterKey(4), characterKey(15), characterKey(26), characterKey(255)},
     "\x01\x04\x0F\x1A\xFF", 5, false, {{5, 34, "\x01\x04\x0F\x1A\xFF."}}, 5, 39},
    {"the byte 0 is typed as 254", 5, 33, Keys{characterKey(0)},
     "\xFE", 1, false, {{5, 34, "\xFE."}}, 5, 35},
};
// clang-format on

TEST(LineEditor, KeyTable) {
    for (const auto& c : editCases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen = screenWithPrompt(c.promptRow, c.promptLength);
        BellCounter bells{screen};
        // Read before startEditor, because a prompt ending in column 80 of row 24 scrolls the
        // window when the reply is started, and that scroll belongs to the case.
        std::uint64_t scrollsBefore = screen.scrollCount;
        LineEditor editor;
        startEditor(editor, screen);
        typeByHand(editor, screen, c.keys);
        EXPECT_EQ(editor.reply, c.reply);
        EXPECT_EQ(editor.cursor, c.cursor);
        EXPECT_EQ(editor.insertMode, c.insertMode);
        // Holds for each case because typeByHand puts the batch in after ordinary keys, and
        // editKey puts it in before it reports Enter or Break.
        EXPECT_TRUE(editor.batch.empty());
        for (const auto& expected : c.cells) {
            SCOPED_TRACE("row " + std::to_string(expected.row) + " column " + std::to_string(expected.column));
            EXPECT_EQ(cellsFrom(screen, expected.row, expected.column, expected.text.size()), expected.text);
        }
        EXPECT_EQ(screen.row, c.screenRow);
        EXPECT_EQ(screen.column, c.screenColumn);
        EXPECT_EQ(bells.count(), c.bells);
        EXPECT_EQ(screen.scrollCount - scrollsBefore, c.scrolls);
    }
}

// The start is the cell after the prompt. A prompt of 79 leaves it in column 80 of the same row,
// and one of 80 moves it to column 1 of the next. From row 24 there is no next row in the window,
// so the window scrolls and the start stays in row 24.
TEST(LineEditor, StartRecordsWhereTheReplyBegins) {
    struct Case {
        int promptRow;
        int promptLength;
        int row;
        int column;
        std::uint64_t scrolls;
    };
    // clang-format off
    const Case cases[] = {
        { 5, 33,  5, 34, 0},
        { 1,  0,  1,  1, 0},
        { 7, 79,  7, 80, 0},
        { 7, 80,  8,  1, 0},
        {24, 80, 24,  1, 1},
        {25, 80, 24,  1, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.promptRow) + "/" + std::to_string(c.promptLength));
        ScreenModel screen = screenWithPrompt(c.promptRow, c.promptLength);
        // The editor begins with leftover values, so the checks below fail if startEditor relies
        // on being given a fresh object.
        LineEditor editor{"junk", 2, true, "xy", 9, 9, 99};
        startEditor(editor, screen);
        EXPECT_EQ(editor.reply, "");
        EXPECT_EQ(editor.cursor, 0);
        EXPECT_FALSE(editor.insertMode);
        EXPECT_EQ(editor.batch, "");
        EXPECT_EQ(editor.startRow, c.row);
        EXPECT_EQ(editor.startColumn, c.column);
        // The count is taken after any scroll that startEditor causes, so it matches the recorded
        // row. Later scrolls are measured from it to find how far the start has moved up.
        EXPECT_EQ(editor.startScrollCount, c.scrolls);
        EXPECT_EQ(screen.row, c.row);
        EXPECT_EQ(screen.column, c.column);
    }
}

TEST(LineEditor, TypedAheadCharactersGoInSixteenAtATime) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    // No putBatch between keys stands for keys arriving faster than they are handled. The batch
    // goes in when a further character finds it full: the 17th key puts in the first 16 and then
    // waits alone.
    for (char c : std::string("abcdefghijklmnopq")) editKey(editor, screen, characterKey(c));
    EXPECT_EQ(editor.reply, "abcdefghijklmnop");
    EXPECT_EQ(editor.batch, "q");
    // The '.' in the 17th cell shows that a waiting character is not drawn until its batch goes
    // in.
    EXPECT_EQ(cellsFrom(screen, 5, 34, 17), "abcdefghijklmnop.");
    // The start column 34 plus 16 characters; the waiting q does not move the cursor.
    EXPECT_EQ(screen.column, 50);
    putBatch(editor, screen);
    EXPECT_EQ(editor.reply, "abcdefghijklmnopq");
    EXPECT_EQ(editor.batch, "");
    EXPECT_EQ(screen.column, 51);
}

TEST(LineEditor, AnyKeyThatIsNotTypedPutsTheBatchInFirst) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    // Left must find "ab" already in the reply, so that it moves from 2 to 1. If it ran first, on
    // an empty reply, it would do nothing and the cursor would end at 2.
    for (const auto& key : text("ab") + left) editKey(editor, screen, key);
    EXPECT_EQ(editor.reply, "ab");
    EXPECT_EQ(editor.cursor, 1);
    EXPECT_EQ(screen.column, 35);
}

TEST(LineEditor, TheBatchUsesTheInsertModeItIsPutInWith) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    // Typed by hand so that nothing is waiting when the batch under test starts, with the cursor
    // at 0 and insert mode on.
    typeByHand(editor, screen, text("abc") + home + ins);
    for (const auto& key : text("xy")) editKey(editor, screen, key);
    putBatch(editor, screen);
    // Both characters are inserted as one run, in order, before the old text. Overwriting would
    // have given "xyc".
    EXPECT_EQ(editor.reply, "xyabc");
    EXPECT_EQ(editor.cursor, 2);
    EXPECT_EQ(cellsFrom(screen, 5, 34, 6), "xyabc.");
}

TEST(LineEditor, AnOverflowingBatchIsDroppedWhole) {
    // Typed ahead, 256 characters go in as 15 batches of 16 and a 16th batch
    // that would pass 255: all 16 of it are dropped.
    ScreenModel screen = screenWithPrompt(5, 33);
    BellCounter bells{screen};
    LineEditor editor;
    startEditor(editor, screen);
    for (int i = 0; i < 256; ++i) editKey(editor, screen, characterKey('a'));
    EXPECT_EQ(editor.reply.size(), 240u);
    // The last 16 characters are still waiting, because a full batch stays until another key or
    // putBatch, so nothing has been refused yet.
    EXPECT_EQ(bells.count(), 0);
    putBatch(editor, screen);
    // There is room for 15 more characters, but 240 + 16 is 256, and the batch is not split to
    // fill the reply. By hand the same keys reach 255, as the key table shows.
    EXPECT_EQ(editor.reply.size(), 240u);
    // The batch is emptied although nothing was added; if it were kept, the next call would try
    // the same characters and ring again.
    EXPECT_EQ(editor.batch, "");
    EXPECT_EQ(bells.count(), 1);
}

TEST(LineEditor, FinishEnterReportsTheCursorAtEnter) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    typeByHand(editor, screen, text("abcdef") + left + left);
    EXPECT_EQ(editKey(editor, screen, enter[0]), EditAction::Enter);
    // The result is the index at which Enter was pressed, 4 after two lefts from 6. The call then
    // moves editor.cursor to the end but leaves the screen cursor at 34 + 4, column 38, so a
    // caller needing the old index must use the result.
    EXPECT_EQ(finishEnter(editor, screen), 4);
    EXPECT_EQ(editor.cursor, 6);
    EXPECT_EQ(screen.column, 38);
}

TEST(LineEditor, EnterPutsTheTypedAheadBatchInFirst) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    for (const auto& key : text("xyz")) editKey(editor, screen, key);
    // The waiting characters go in before Enter is reported, so a caller can read the whole reply
    // at once without calling putBatch.
    EXPECT_EQ(editKey(editor, screen, enter[0]), EditAction::Enter);
    EXPECT_EQ(editor.reply, "xyz");
    EXPECT_EQ(finishEnter(editor, screen), 3);
    EXPECT_EQ(screen.column, 37);
}

TEST(LineEditor, CtrlTSwitchesTheFunctionKeyLineAndShowsNothing) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    typeByHand(editor, screen, text("ab"));
    // A copy of the whole screen, so that a change anywhere shows, not just one near the reply.
    auto cellsBefore = screen.cells;
    EXPECT_EQ(editKey(editor, screen, ctrlT[0]), EditAction::Continue);
    // Only the flag changes: the editor switches the setting in the model and draws nothing for
    // it.
    EXPECT_TRUE(screen.functionKeyLine);
    EXPECT_EQ(screen.cells, cellsBefore);
    EXPECT_EQ(screen.column, 36);
    editKey(editor, screen, ctrlT[0]);
    EXPECT_FALSE(screen.functionKeyLine);
    EXPECT_EQ(editor.reply, "ab");
}

// The shape is worked out from the editor's state when asked for, so it has to be asked for again
// after keys. Home brings back the underline because it ends insert mode.
TEST(LineEditor, CursorShapeFollowsInsertMode) {
    ScreenModel screen = screenWithPrompt(5, 33);
    LineEditor editor;
    startEditor(editor, screen);
    EXPECT_EQ(cursorShapeFor(editor), CursorShape::Underline);
    typeByHand(editor, screen, ins);
    EXPECT_EQ(cursorShapeFor(editor), CursorShape::HalfBlock);
    typeByHand(editor, screen, home);
    EXPECT_EQ(cursorShapeFor(editor), CursorShape::Underline);
}

TEST(LineEditor, ItsOwnWritingIsNotCopiedToThePrinter) {
    ScreenModel screen = screenWithPrompt(5, 0);
    screen.printerEcho = true;
    // The prompt is written here, with the echo already on, so the printer output holds 79 P's.
    // That proves the echo works, and an unchanged output afterwards means something.
    for (int i = 0; i < 79; ++i) writeByte(screen, 'P');
    LineEditor editor;
    startEditor(editor, screen);
    // The reply starts in column 80, so these keys wrap, erase, ring the bell, insert, add a tab's
    // spaces and blank several rows, each of which writes or moves in its own way.
    typeByHand(editor, screen, text("abcd") + backspace + ctrlG + home + ins + text("x") + tab + esc);
    EXPECT_EQ(screen.printerOutput, std::string(79, 'P'));
}

TEST(LineEditor, ReplyCellsTakeTheCurrentAttribute) {
    ScreenModel screen = screenWithPrompt(5, 33);
    // Foreground 14 on background 1 gives the attribute 1 * 16 + 14, or 0x1E.
    setColor(screen, 14, 1);
    LineEditor editor;
    startEditor(editor, screen);
    typeByHand(editor, screen, text("abc") + backspace);
    EXPECT_EQ(cellAt(screen, 5, 33).attribute, 0x07);
    // Columns 34 and 35 hold "ab" and 36 is the cell backspace blanked, so blanks take the current
    // attribute as well. Column 33, the prompt's last cell, keeps its own.
    for (int column = 34; column <= 36; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(cellAt(screen, 5, column).attribute, 0x1E);
    }
}

// The reply as the model shows it: every cell it covers holds it, every cell
// it covered before is blank, and the screen cursor stands at the cursor.
struct ReplyWatch {
    // The longest the reply has been since it started. Cells from the present length up to this
    // one were covered once and have to be blank now.
    int highWater = 0;
    // The glyph just before the reply, which must not change; it shows when erasing goes one cell
    // too far to the left. It stays 0 and unused when the reply starts in the top left cell.
    std::uint8_t beforeStart = 0;
};

// Works out the row and column of a reply index without asking the editor, so it can serve as a
// check on it. With a start in row 24, column 79 and one scroll since, the start is now in row 23,
// and index 2 gives 22 * 80 + 78 + 2 = 1840, which is row 24, column 1.
std::pair<int, int> placeOf(const LineEditor& editor, const ScreenModel& screen, int index) {
    // The scroll difference is unsigned; making it signed before the subtraction lets a start
    // above the window come out as zero or less, where the row check catches it, instead of a huge
    // number.
    long long startRow = editor.startRow - static_cast<long long>(screen.scrollCount - editor.startScrollCount);
    long long linear = (startRow - 1) * screenColumns + (editor.startColumn - 1) + index;
    return {static_cast<int>(linear / screenColumns + 1), static_cast<int>(linear % screenColumns + 1)};
}

// Checks the invariants that hold after each editKey and putBatch, including while characters wait
// in the batch, since those are in neither the reply nor the cells. A failed ASSERT returns only
// from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void expectReplyShown(const LineEditor& editor, const ScreenModel& screen, ReplyWatch& watch) {
    int length = static_cast<int>(editor.reply.size());
    ASSERT_LE(length, replyMaxLength);
    // A typed byte 0 is stored as 254, so no zero byte can get into a reply.
    ASSERT_EQ(editor.reply.find('\0'), std::string::npos);
    ASSERT_GE(editor.cursor, 0);
    ASSERT_LE(editor.cursor, length);
    ASSERT_LE(static_cast<int>(editor.batch.size()), batchCapacity);
    for (int i = 0; i < std::max(length, watch.highWater); ++i) {
        auto [row, column] = placeOf(editor, screen, i);
        ASSERT_GE(row, 1) << "index " << i;
        ASSERT_LE(row, windowLastRow) << "index " << i;
        const Cell& cell = cellAt(screen, row, column);
        ASSERT_EQ(cell.glyph, i < length ? static_cast<std::uint8_t>(editor.reply[i]) : ' ') << "index " << i;
        if (i < length) {
            ASSERT_EQ(cell.attribute, screen.attribute) << "index " << i;
        }
    }
    // Raised only after the loop, and never lowered, so cells given up by a deletion go on being
    // checked for the rest of the reply.
    watch.highWater = std::max(watch.highWater, length);
    auto [row, column] = placeOf(editor, screen, editor.cursor);
    ASSERT_EQ(screen.row, row);
    ASSERT_EQ(screen.column, column);
    auto [startRow, startColumn] = placeOf(editor, screen, 0);
    if (startRow > 1 || startColumn > 1) {
        // One less in the linear cell index, so for a reply starting in column 1 this is column 80
        // of the row above.
        int previous = cellIndex(startRow, startColumn) - 1;
        ASSERT_EQ(screen.cells[previous].glyph, watch.beforeStart);
    }
    ASSERT_TRUE(screen.printerOutput.empty());
}

// Keys weighted toward typing and cursor moves, so that replies grow long,
// wrap and scroll, and the cursor often stops next to a row's end.
KeyEvent randomKey(std::mt19937& random) {
    // clang-format off
    static constexpr std::uint8_t scans[] = {
         83,  82,  75,  77,  71,  79, 115, 116, 117,  59,  68, 133, 134,  72,  80, 119,
        118,   3,  15,  30,  73,  81, 132, 120,
    };
    // clang-format on
    auto between = [&random](int low, int high) {
        // Drawn as int and then narrowed, because the standard does not allow
        // uniform_int_distribution on 8-bit types. The bounds passed in stay within 0 to 255.
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    // A single draw picks the group by its size: 500 of the 1000 values are letters, 100 are Left
    // or Right, and the last five are Enter, break and Ctrl+C.
    int pick = std::uniform_int_distribution<int>(0, 999)(random);
    if (pick < 500) return characterKey(between('a', 'z'));
    if (pick < 550) return characterKey(' ');
    // Any byte at all, so 0, the codes above 127 and now and then 3 or 13 turn up here too.
    if (pick < 600) return characterKey(between(0, 255));
    if (pick < 700) return extendedKey(pick % 2 == 0 ? 75 : 77);  // Left, Right
    if (pick < 850) {
        std::uint8_t code = between(1, 31);
        if (code == 3 || code == 13) code = 9;  // the ends of a reply come below, rarely
        // About three in four of the keys that erase much of a reply become a backspace, or
        // replies would seldom grow long enough to wrap.
        if ((code == 27 || code == 21 || code == 5) && pick % 4 != 0) code = 8;
        return characterKey(code);
    }
    if (pick < 995) return extendedKey(scans[between(0, std::size(scans) - 1)]);
    if (pick < 998) return characterKey(13);
    return pick == 998 ? breakKey() : characterKey(3);
}

enum class Walk { Mixed, Growing };

// A growing walk neither deletes nor ends the reply before it is full, so that
// the limit of 255 is reached and pressed against.
KeyEvent walkKey(std::mt19937& random, Walk walk, const LineEditor& editor) {
    KeyEvent key = randomKey(random);
    if (walk == Walk::Mixed) return key;
    bool deletes = key.kind == KeyKind::Character ? key.code == 8 || key.code == 27 || key.code == 21 || key.code == 5
                                                  : key.scan == 83 || key.scan == 117;
    bool ends = key.kind == KeyKind::Break || (key.kind == KeyKind::Character && (key.code == 3 || key.code == 13));
    // A letter takes the place of the unwanted key, so the walk still moves forward. Deleting keys
    // are replaced even when the reply is full, while ending keys are let through once it holds
    // 255.
    if (deletes || (ends && editor.reply.size() < replyMaxLength)) return characterKey('g');
    return key;
}

TEST(LineEditor, RandomKeysKeepTheReplyAndTheScreenInStep) {
    // The fixed seed makes a failing walk come out the same on the next run with the same standard
    // library.
    std::mt19937 random(20240611);
    // One budget shared by all the replies. A new prompt and editor are set up after each Enter or
    // Break until it is used up.
    int keysLeft = 8000;
    int longest = 0;
    for (int run = 0; keysLeft > 0; ++run) {
        Walk walk = run % 3 == 0 ? Walk::Growing : Walk::Mixed;
        int promptRow = std::uniform_int_distribution<int>(1, windowLastRow)(random);
        int promptLength = std::uniform_int_distribution<int>(0, screenColumns)(random);
        ScreenModel screen = screenWithPrompt(promptRow, promptLength);
        LineEditor editor;
        startEditor(editor, screen);
        ReplyWatch watch;
        auto [startRow, startColumn] = placeOf(editor, screen, 0);
        if (startRow > 1 || startColumn > 1)
            watch.beforeStart = screen.cells[cellIndex(startRow, startColumn) - 1].glyph;
        ASSERT_NO_FATAL_FAILURE(expectReplyShown(editor, screen, watch));
        // When the budget runs out the decrement leaves -1, which ends the outer loop as well.
        while (keysLeft-- > 0) {
            KeyEvent key = walkKey(random, walk, editor);
            SCOPED_TRACE("key " + std::to_string(static_cast<int>(key.kind)) + "/" + std::to_string(key.code) + "/" +
                         std::to_string(key.scan));
            EditAction action = editKey(editor, screen, key);
            ASSERT_NO_FATAL_FAILURE(expectReplyShown(editor, screen, watch));
            if (action == EditAction::Enter) {
                std::string reply = editor.reply;
                int enterCursor = editor.cursor;
                // Saved before finishEnter, which moves editor.cursor to the end while the screen
                // cursor stays here. The two then differ, so expectReplyShown cannot be used after
                // Enter.
                auto place = placeOf(editor, screen, enterCursor);
                ASSERT_EQ(finishEnter(editor, screen), enterCursor);
                ASSERT_EQ(editor.reply, reply);
                ASSERT_EQ(editor.cursor, static_cast<int>(reply.size()));
                ASSERT_EQ(std::make_pair(screen.row, screen.column), place);
                break;
            }
            if (action == EditAction::Break) {
                finishBreak(editor, screen);
                // After a break the screen cursor moves to the end along with editor.cursor, so
                // the full check still applies.
                ASSERT_NO_FATAL_FAILURE(expectReplyShown(editor, screen, watch));
                ASSERT_EQ(editor.cursor, static_cast<int>(editor.reply.size()));
                break;
            }
            // Putting the batch in after about half of the keys gives batches of varied length,
            // between typing by hand and typing far ahead.
            if (random() % 2 == 0) {
                putBatch(editor, screen);
                ASSERT_NO_FATAL_FAILURE(expectReplyShown(editor, screen, watch));
            }
            longest = std::max(longest, static_cast<int>(editor.reply.size()));
        }
    }
    // The walk must have reached the reply's limit to have tested it.
    EXPECT_EQ(longest, replyMaxLength);
}

}  // namespace
}  // namespace qgate
