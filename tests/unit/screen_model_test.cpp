/*
 * Checks a text screen of 25 rows by 80 columns held in memory: where printed text and control
 * bytes land, when rows 1 to 24 scroll, how colours become attribute bytes, what is echoed to a
 * printer, and which cells are recorded as changed but not yet shown. Each case builds its own
 * ScreenModel, brings it to a starting state, runs one or more operations and then compares
 * cursor, cells and counters, so no state passes between tests. Starting states go through locate
 * where it accepts the position; column 81 is set directly in the fields. Tests of the change
 * record first call damageShown or takeDamage when earlier drawing must not count.
 */
#include "console/output/screen_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qgate {

// Found by GoogleTest through the cell's namespace, so failures show the cell's fields.
static void PrintTo(const Cell& cell, std::ostream* out) {
    *out << "{glyph " << int(cell.glyph) << ", attribute 0x" << std::hex << int(cell.attribute) << std::dec
         << (cell.known ? ", known}" : ", unknown}");
}

namespace {

// A text of n bytes whose byte at each place tells where it came from.
std::string pattern(int length) {
    std::string text;
    // The letters repeat after 26 places, and 80 is not a multiple of 26: a wrapped text has 'A'
    // in column 1 of its first row and 'C' (80 % 26 = 2) in column 1 of the next. Text that lands
    // a row or a column off therefore fails the comparison.
    for (int i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

// Every row holds its own letter ('A' on row 1 ... 'Y' on row 25) in its own attribute.
void fillScreen(ScreenModel& screen) {
    // The cells are assigned directly, so cursor, colour and scroll count stay as they were. Row 1
    // gets 'A' in 0x11 and row 25 gets 'Y' in 0x29. Because each row has its own glyph and
    // attribute, a row that moved can be recognised by its content.
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column)
            screen.cells[cellIndex(row, column)] =
                Cell{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(0x10 + row), true};
}

// Must use the same formula as fillScreen. After one scroll row 23 is compared with
// filledCell(24), which is 'X' in 0x28.
Cell filledCell(int row) {
    return Cell{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(0x10 + row), true};
}

// Equals the number of cells an operation drew only if the model started with no known cells.
// After fillScreen all cells are known, so tests that fill the screen compare the whole cell array
// instead.
int knownCount(const ScreenModel& screen) {
    int count = 0;
    for (const Cell& cell : screen.cells) count += cell.known ? 1 : 0;
    return count;
}

// The cursor after a glyph in column 80: the state the move down waits in.
void putCursorInColumn81(ScreenModel& screen, int row) {
    // locateArgumentsValid refuses column 81, so the fields are set by hand. A test can also reach
    // this state by printing up to and including column 80.
    screen.row = row;
    screen.column = 81;
}

void expectCursor(const ScreenModel& screen, int row, int column) {
    EXPECT_EQ(screen.row, row);
    EXPECT_EQ(screen.column, column);
}

// Checks that text lies in the cells from (row, column) on, wrapping after column 80.
void expectTextAt(const ScreenModel& screen, const std::string& text, int row, int column, std::uint8_t attribute) {
    // Compares raw bytes one cell at a time, so it suits text made of glyphs, not text with
    // control bytes that move the cursor. The wrap is tested before a cell is read: a text ending
    // in column 80 never looks at the next row. Scrolling is not followed; the caller passes the
    // row where the text lies after any scroll and must keep it within the 25 rows.
    for (char c : text) {
        if (column > screenColumns) {
            ++row;
            column = 1;
        }
        SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
        EXPECT_EQ(cellAt(screen, row, column), (Cell{static_cast<std::uint8_t>(c), attribute, true}));
        ++column;
    }
}

// The cells the model holds as changed and unshown, by index; then marks them shown.
std::vector<int> takeDamage(ScreenModel& screen) {
    // Indices come out in ascending order, which lets callers compare with a fixed list and use
    // front() and back() as the topmost and lowest change. Since the damage is reset before
    // returning, a second call reports only what changed after the first.
    std::vector<int> indices;
    for (int index = 0; index < cellCount; ++index)
        if (screen.damage.cells.test(static_cast<std::size_t>(index))) indices.push_back(index);
    damageShown(screen.damage);
    return indices;
}

// Text longer than the rest of its row starts on the next row, unless the cursor is already in
// column 1. From column 40 there are 81 - 40 = 41 places: 41 bytes stay on row 17, while 62 bytes
// move to row 18 and end with the cursor in column 63. From column 1 a longer text is split after
// column 80 instead. A text that fills column 80 leaves the cursor in column 81, and a NewLine
// after it moves down one row, not two.
TEST(ScreenModelPrint, FitCheckAndWrap) {
    struct Case {
        const char* name;
        int row, column, length;
        PrintEnd end;
        int textRow, textColumn;  // where the first byte lands
        int endRow, endColumn;
    };
    // clang-format off
    const Case cases[] = {
        {"62 Stay at 17,40 does not fit",      17, 40,  62, PrintEnd::Stay,    18,  1,  18, 63},
        {"41 Stay at 17,40 fits exactly",      17, 40,  41, PrintEnd::Stay,    17, 40,  17, 81},
        {"30 from column 60 does not fit",     10, 60,  30, PrintEnd::Stay,    11,  1,  11, 31},
        {"21 from column 60 fits exactly",     10, 60,  21, PrintEnd::Stay,    10, 60,  10, 81},
        {"22 from column 60 does not fit",     10, 60,  22, PrintEnd::Stay,    11,  1,  11, 23},
        {"1 byte in column 80 fits",           10, 80,   1, PrintEnd::Stay,    10, 80,  10, 81},
        {"2 bytes in column 80 do not fit",    10, 80,   2, PrintEnd::Stay,    11,  1,  11,  3},
        {"80 Stay from column 1",               5,  1,  80, PrintEnd::Stay,     5,  1,   5, 81},
        {"80 NewLine leaves no empty row",      5,  1,  80, PrintEnd::NewLine,  5,  1,   6,  1},
        {"100 Stay from 3,1 wraps",             3,  1, 100, PrintEnd::Stay,     3,  1,   4, 21},
        {"100 NewLine from 3,1",                3,  1, 100, PrintEnd::NewLine,  3,  1,   5,  1},
        {"81 Stay from column 1 wraps one",     3,  1,  81, PrintEnd::Stay,     3,  1,   4,  2},
        {"160 Stay from column 1",              3,  1, 160, PrintEnd::Stay,     3,  1,   4, 81},
        {"100 from column 2: line end first",   3,  2, 100, PrintEnd::Stay,     4,  1,   5, 21},
        {"55 NextZone from 21,4 ends the line", 21,  4,  55, PrintEnd::NextZone, 21, 4,  22,  1},
        {"fit on row 25 stays on row 25",      25, 10,  71, PrintEnd::Stay,    25, 10,  25, 81},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        locate(screen, c.row, c.column);
        std::string text = pattern(c.length);
        printText(screen, text, c.end);
        expectTextAt(screen, text, c.textRow, c.textColumn, 0x07);
        expectCursor(screen, c.endRow, c.endColumn);
        // Nothing but the text is written: no padding, no erasing of the row left.
        EXPECT_EQ(knownCount(screen), c.length);
        EXPECT_EQ(screen.scrollCount, 0u);
    }
}

// An empty text skips the fit check, so Stay leaves even a cursor in column 81 alone. Only the end
// mode acts: NewLine goes down, and NextZone from column 1 writes 14 spaces to reach column 15.
TEST(ScreenModelPrint, EmptyText) {
    struct Case {
        const char* name;
        int row, column;
        PrintEnd end;
        int endRow, endColumn, spaces;
        std::uint64_t scrolls;
    };
    // clang-format off
    const Case cases[] = {
        {"Stay mid-row",             10, 40, PrintEnd::Stay,     10, 40,  0, 0},
        {"Stay in column 81",        10, 81, PrintEnd::Stay,     10, 81,  0, 0},
        {"Stay on row 24 column 81", 24, 81, PrintEnd::Stay,     24, 81,  0, 0},
        {"NewLine mid-row",          10, 40, PrintEnd::NewLine,  11,  1,  0, 0},
        {"NewLine in column 81",     10, 81, PrintEnd::NewLine,  11,  1,  0, 0},
        {"NewLine on row 24",        24, 70, PrintEnd::NewLine,  24,  1,  0, 1},
        {"NextZone in column 1",     10,  1, PrintEnd::NextZone, 10, 15, 14, 0},
        {"NextZone in column 81",    10, 81, PrintEnd::NextZone, 11,  1,  0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        // Set directly because some cases start in column 81.
        screen.row = c.row;
        screen.column = c.column;
        printText(screen, "", c.end);
        expectCursor(screen, c.endRow, c.endColumn);
        EXPECT_EQ(screen.scrollCount, c.scrolls);
        // A scroll draws a blank row 24 of 80 known cells, so the count would no longer stand for
        // the spaces the zone step wrote.
        if (c.scrolls == 0) {
            EXPECT_EQ(knownCount(screen), c.spaces);
        }
    }
}

// Moving down from the middle of a row must leave the rest of that row alone. Here row 10 is full
// of 'J', and columns 40 to 80 have to keep it. The whole array is compared, so an erased
// remainder or a cleared next row would both show.
TEST(ScreenModelPrint, EmptyNewLineErasesNothing) {
    ScreenModel screen;
    fillScreen(screen);
    auto before = screen.cells;
    locate(screen, 10, 40);
    printText(screen, "", PrintEnd::NewLine);
    expectCursor(screen, 11, 1);
    EXPECT_EQ(screen.cells, before);
}

// The move to the next row waits in column 81 until something more is written. That is why the
// cursor is still on row 5 after 80 bytes and the "z" lands in 6,1, leaving 80 + 1 known cells.
TEST(ScreenModelPrint, EightyStayThenOneByteStartsTheNextRow) {
    ScreenModel screen;
    locate(screen, 5, 1);
    printText(screen, pattern(80), PrintEnd::Stay);
    expectCursor(screen, 5, 81);
    printText(screen, "z", PrintEnd::Stay);
    EXPECT_EQ(cellAt(screen, 6, 1), (Cell{'z', 0x07, true}));
    expectCursor(screen, 6, 2);
    EXPECT_EQ(knownCount(screen), 81);
}

// The waiting move down and the NewLine are one move. If both were carried out, the "x" would land
// on row 7 and leave row 6 empty.
TEST(ScreenModelPrint, EightyStayThenEmptyNewLineMovesOneRow) {
    ScreenModel screen;
    locate(screen, 5, 1);
    printText(screen, pattern(80), PrintEnd::Stay);
    printText(screen, "", PrintEnd::NewLine);
    expectCursor(screen, 6, 1);
    printText(screen, "x", PrintEnd::Stay);
    EXPECT_EQ(cellAt(screen, 6, 1), (Cell{'x', 0x07, true}));
    EXPECT_EQ(knownCount(screen), 81);
}

TEST(ScreenModelPrint, TextStartsWhereLocatePutTheCursor) {
    ScreenModel screen;
    // Foreground 12 on background 1 gives 0x1C, with the background in the high half of the byte.
    setColor(screen, 12, 1);
    locate(screen, 7, 33);
    printText(screen, "Hi", PrintEnd::Stay);
    expectTextAt(screen, "Hi", 7, 33, 0x1C);
    expectCursor(screen, 7, 35);
}

// Zones are 14 columns wide and start at columns 1, 15, 29, 43 and 57. The step goes to the next
// start after the cursor, so column 15 goes on to 29 and does not stay. From column 20 it writes
// 29 - 20 = 9 spaces. From column 57 on there is no further full zone, and the step ends the line
// without writing anything.
TEST(ScreenModelZone, EveryStartColumn) {
    struct Range {
        int first, last;
        int endColumn;  // 0: the zone step ends the line
    };
    // clang-format off
    const Range ranges[] = {
        { 1, 14, 15},
        {15, 28, 29},
        {29, 42, 43},
        {43, 56, 57},
        {57, 81,  0},
    };
    // clang-format on
    for (const Range& range : ranges) {
        for (int column = range.first; column <= range.last; ++column) {
            SCOPED_TRACE(testing::Message() << "from column " << column);
            ScreenModel screen;
            setColor(screen, 3, 5);
            screen.row = 10;
            screen.column = column;
            printText(screen, "", PrintEnd::NextZone);
            // Column 71 would be 57 + 14, but only ten columns are left from there, less than a
            // zone, so it must not serve as a stop.
            EXPECT_NE(screen.column, 71);
            if (range.endColumn == 0) {
                expectCursor(screen, 11, 1);
                EXPECT_EQ(knownCount(screen), 0);
            } else {
                expectCursor(screen, 10, range.endColumn);
                // The skipped columns are drawn as real spaces in the current colour, here
                // foreground 3 on background 5, or 0x53. They overwrite what was there and count
                // as known cells.
                expectTextAt(screen, std::string(range.endColumn - column, ' '), 10, column, 0x53);
                EXPECT_EQ(knownCount(screen), range.endColumn - column);
            }
        }
    }
}

// The zone step starts from where the text left the cursor. Two bytes from column 1 end in column
// 3, so 12 spaces lead to column 15. Fourteen bytes end in column 15, already a zone start, and
// still take a whole zone of spaces to 29. Eighty bytes leave the cursor in column 81, and the
// step makes one line end, not two.
TEST(ScreenModelZone, AfterText) {
    struct Case {
        const char* name;
        int column, length;
        int endRow, endColumn, spaces;
    };
    // clang-format off
    const Case cases[] = {
        {"55 from column 4: no spaces, next row", 4, 55, 22,  1,  0},
        {"2 from column 1 to zone 15",            1,  2, 21, 15, 12},
        {"14 from column 1 to zone 29",           1, 14, 21, 29, 14},
        {"42 from column 1 to zone 57",           1, 42, 21, 57, 14},
        {"56 from column 1 ends the line",        1, 56, 22,  1,  0},
        {"80 from column 1 ends the line once",   1, 80, 22,  1,  0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        locate(screen, 21, c.column);
        printText(screen, pattern(c.length), PrintEnd::NextZone);
        expectCursor(screen, c.endRow, c.endColumn);
        EXPECT_EQ(knownCount(screen), c.length + c.spaces);
        if (c.spaces > 0) expectTextAt(screen, std::string(c.spaces, ' '), 21, c.column + c.length, 0x07);
    }
}

// A zone step that finds no room behaves like a NewLine, including on the last row of the window:
// the cursor stays on row 24 and the rows move up.
TEST(ScreenModelZone, LineEndOnRow24Scrolls) {
    ScreenModel screen;
    screen.row = 24;
    screen.column = 60;
    printText(screen, "", PrintEnd::NextZone);
    expectCursor(screen, 24, 1);
    EXPECT_EQ(screen.scrollCount, 1u);
}

// Expects a screen from fillScreen, then exactly one scroll and no drawing after it. Rows 1 to 23
// must hold their lower neighbour's content, row 24 blanks in the given attribute, and row 25,
// which lies outside the scrolled window, its own. ASSERT_EQ leaves just this helper on failure:
// the checks of rows 24 and 25 are then skipped, but the calling test goes on.
void expectScrolledOnce(const ScreenModel& screen, std::uint8_t blankAttribute) {
    for (int row = 1; row <= 23; ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        for (int column = 1; column <= screenColumns; ++column)
            ASSERT_EQ(cellAt(screen, row, column), filledCell(row + 1));
    }
    for (int column = 1; column <= screenColumns; ++column) {
        EXPECT_EQ(cellAt(screen, 24, column), (Cell{' ', blankAttribute, true}));
        EXPECT_EQ(cellAt(screen, 25, column), filledCell(25));
    }
    EXPECT_EQ(screen.scrollCount, 1u);
}

// A line end on row 24 or row 25 scrolls rows 1 to 24 once and leaves the cursor in 24,1, so even
// a cursor on row 25 comes back into the window. Bytes 10 and 13 inside a text act just like an
// empty NewLine. The new row takes the colour current at that moment: foreground 14 on background
// 2 is 0x2E.
TEST(ScreenModelScroll, LineEndOnRows24And25) {
    struct Case {
        const char* name;
        int row, column;
        std::string text;
        PrintEnd end;
    };
    const Case cases[] = {
        {"empty NewLine on row 24", 24, 30, "", PrintEnd::NewLine},
        {"empty NewLine on row 25", 25, 30, "", PrintEnd::NewLine},
        {"byte 10 on row 24", 24, 30, "\n", PrintEnd::Stay},
        {"byte 13 on row 25", 25, 30, "\r", PrintEnd::Stay},
        {"empty NewLine in column 81 of row 24", 24, 81, "", PrintEnd::NewLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        fillScreen(screen);
        setColor(screen, 14, 2);
        screen.row = c.row;
        screen.column = c.column;
        printText(screen, c.text, c.end);
        expectScrolledOnce(screen, 0x2E);
        expectCursor(screen, 24, 1);
    }
}

// The first 80 bytes fill row 24, and byte 81 makes the window scroll before it is written. The
// text therefore ends up on rows 23 and 24, with 20 bytes on the last row and the cursor in column
// 21.
TEST(ScreenModelScroll, WrapOnRow24Scrolls) {
    ScreenModel screen;
    locate(screen, 24, 1);
    std::string text = pattern(100);
    printText(screen, text, PrintEnd::Stay);
    EXPECT_EQ(screen.scrollCount, 1u);
    expectTextAt(screen, text, 23, 1, 0x07);
    expectCursor(screen, 24, 21);
}

// writeByte places single bytes without printText's fit check, so this is the plain wrap. The 'X'
// stays in 25,80 because row 25 does not scroll, while the 'Y' goes to the start of the freshly
// blanked row 24 instead of a row 26.
TEST(ScreenModelScroll, WrapFromRow25GoesToRow24) {
    ScreenModel screen;
    fillScreen(screen);
    locate(screen, 25, 80);
    writeByte(screen, 'X');
    expectCursor(screen, 25, 81);
    writeByte(screen, 'Y');
    EXPECT_EQ(screen.scrollCount, 1u);
    EXPECT_EQ(cellAt(screen, 25, 80), (Cell{'X', 0x07, true}));
    EXPECT_EQ(cellAt(screen, 25, 79), filledCell(25));
    EXPECT_EQ(cellAt(screen, 24, 1), (Cell{'Y', 0x07, true}));
    EXPECT_EQ(cellAt(screen, 23, 1), filledCell(24));
    expectCursor(screen, 24, 2);
}

TEST(ScreenModelScroll, ScrollCountCountsEveryScroll) {
    ScreenModel screen;
    locate(screen, 20, 1);
    for (int i = 0; i < 10; ++i) printText(screen, "line", PrintEnd::NewLine);
    // Rows 20 to 23 take four line ends without scrolling; the other six scroll.
    EXPECT_EQ(screen.scrollCount, 6u);
    expectCursor(screen, 24, 1);
    // Ten lines starting on row 20 and moved up by six scrolls lie on rows 14 to 23. The loop
    // checks the last six of them.
    for (int row = 18; row <= 23; ++row) expectTextAt(screen, "line", row, 1, 0x07);
}

// Changes not yet shown are recorded by cell, so a scroll has to move the marks along with the
// rows. The "x" is marked at 5,3 and must be reported at 4,3. The "y" on row 25 lies outside the
// window and keeps its mark.
TEST(ScreenModelScroll, AScrollMovesWhatIsUnshownWithItsRow) {
    ScreenModel screen;
    fillScreen(screen);
    damageShown(screen.damage);
    locate(screen, 5, 3);
    printText(screen, "x", PrintEnd::Stay);
    locate(screen, 25, 3);
    printText(screen, "y", PrintEnd::Stay);
    locate(screen, 24, 1);
    printText(screen, "", PrintEnd::NewLine);
    // The scroll is recorded as a count. Rows that merely moved up are not marked as changed,
    // which is why just 80 + 2 cells are reported below instead of the whole window.
    EXPECT_EQ(screen.damage.scrolls, 1);
    std::vector<int> damaged = takeDamage(screen);
    // The x now on row 4, the new blank row 24 whole, row 25 as it was.
    ASSERT_EQ(damaged.size(), static_cast<std::size_t>(screenColumns + 2));
    EXPECT_EQ(damaged.front(), cellIndex(4, 3));
    EXPECT_EQ(damaged[1], cellIndex(windowLastRow, 1));
    EXPECT_EQ(damaged.back(), cellIndex(screenRows, 3));
}

// None of these bytes draws or scrolls. On rows 1 to 23, cursor right from column 80 goes on to
// the next row; on rows 24 and 25 it stops. Cursor left from column 1 goes back to column 80 of
// the row above, except on rows 1 and 25. Up and down keep the column, even column 81, and do not
// cross between rows 24 and 25: down stops on 24, and up from 25 stays.
TEST(ScreenModelBytes, CursorControlBytes) {
    struct Case {
        std::uint8_t byte;
        int row, column;
        int endRow, endColumn;
    };
    // clang-format off
    const Case cases[] = {
        // 7 BEL: the cursor stays
        { 7,  5, 10,   5, 10}, { 7,  5, 81,   5, 81}, { 7, 25, 40,  25, 40},
        // 10 LF, 13 CR: line end
        {10,  5, 10,   6,  1}, {10,  5, 81,   6,  1}, {10, 23, 80,  24,  1},
        {13,  5, 10,   6,  1}, {13,  5, 81,   6,  1}, {13,  1,  1,   2,  1},
        // 11 VT: home
        {11, 12, 40,   1,  1}, {11, 25, 80,   1,  1}, {11,  5, 81,   1,  1},
        // 28 cursor right
        {28,  5, 10,   5, 11}, {28,  1,  1,   1,  2}, {28,  5, 79,   5, 80},
        {28,  5, 80,   6,  1}, {28,  5, 81,   6,  1}, {28, 23, 80,  24,  1},
        {28, 24, 80,  24, 80}, {28, 24, 81,  24, 81}, {28, 25, 80,  25, 80},
        {28, 25, 81,  25, 81}, {28, 24, 10,  24, 11}, {28, 25, 10,  25, 11},
        // 29 cursor left
        {29,  5, 10,   5,  9}, {29,  5,  1,   4, 80}, {29,  2,  1,   1, 80},
        {29, 24,  1,  23, 80}, {29,  1,  1,   1,  1}, {29, 25,  1,  25,  1},
        {29,  1, 10,   1,  9}, {29, 25, 10,  25,  9}, {29,  5, 80,   5, 79},
        // 30 cursor up
        {30,  5, 10,   4, 10}, {30,  2,  1,   1,  1}, {30,  1, 10,   1, 10},
        {30, 25, 10,  25, 10}, {30, 24, 10,  23, 10}, {30,  5, 81,   4, 81},
        // 31 cursor down
        {31,  5, 10,   6, 10}, {31,  1,  1,   2,  1}, {31, 23, 10,  24, 10},
        {31, 24, 10,  24, 10}, {31, 25, 10,  25, 10}, {31,  5, 81,   6, 81},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << " from " << c.row << "," << c.column);
        ScreenModel screen;
        fillScreen(screen);
        auto before = screen.cells;
        screen.row = c.row;
        screen.column = c.column;
        writeByte(screen, c.byte);
        expectCursor(screen, c.endRow, c.endColumn);
        // The screen was filled first, so a move that erased or drew a single cell would show
        // here. Line ends on rows 24 and 25 do scroll and are covered by the scroll tests.
        EXPECT_EQ(screen.cells, before);
        EXPECT_EQ(screen.scrollCount, 0u);
    }
}

// Bells are counted beside the cells and add up until the damage is marked shown: one from the
// first text and two from the second make 3. They take no column, so 'a' and 'b' end up next to
// each other in 3,3 and 3,4, and these are the only changed cells.
TEST(ScreenModelBytes, BellSoundsAndStoresNothing) {
    ScreenModel screen;
    locate(screen, 3, 3);
    printText(screen, "\a", PrintEnd::Stay);
    EXPECT_EQ(screen.damage.bells, 1);
    printText(screen, "a\a\ab", PrintEnd::Stay);
    EXPECT_EQ(screen.damage.bells, 3);
    expectTextAt(screen, "ab", 3, 3, 0x07);
    expectCursor(screen, 3, 5);
    EXPECT_EQ(knownCount(screen), 2);
    EXPECT_EQ(takeDamage(screen).size(), 2u);
}

TEST(ScreenModelBytes, ABellAloneStoresNothing) {
    ScreenModel screen;
    writeByte(screen, 7);
    expectCursor(screen, 1, 1);
    EXPECT_EQ(knownCount(screen), 0);
    EXPECT_TRUE(takeDamage(screen).empty());
}

// Tab stops lie at columns 9, 17 and so on in steps of 8, up to 81. The gap is filled with spaces
// in the current colour: from column 2 it takes 7 spaces to reach 9. Starting on a stop moves a
// full 8 columns, and from column 80 one space leads to column 81 without wrapping yet.
TEST(ScreenModelBytes, TabWritesSpacesToTheNextStop) {
    struct Case {
        int row, column;
        int endRow, endColumn;
        int spaceRow, spaceColumn, spaces;
    };
    // clang-format off
    const Case cases[] = {
        { 5,  1,   5,  9,   5,  1, 8},
        { 5,  2,   5,  9,   5,  2, 7},
        { 5,  8,   5,  9,   5,  8, 1},
        { 5,  9,   5, 17,   5,  9, 8},
        { 5, 16,   5, 17,   5, 16, 1},
        { 5, 73,   5, 81,   5, 73, 8},
        { 5, 79,   5, 81,   5, 79, 2},
        { 5, 80,   5, 81,   5, 80, 1},
        // From column 81 the first space wraps to the next row.
        { 5, 81,   6,  9,   6,  1, 8},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tab from " << c.row << "," << c.column);
        ScreenModel screen;
        setColor(screen, 1, 6);
        screen.row = c.row;
        screen.column = c.column;
        writeByte(screen, 9);
        expectCursor(screen, c.endRow, c.endColumn);
        expectTextAt(screen, std::string(c.spaces, ' '), c.spaceRow, c.spaceColumn, 0x61);
        EXPECT_EQ(knownCount(screen), c.spaces);
    }
}

// The first space of the tab needs a new row, and from row 24 that means a scroll. The eight
// spaces then fill columns 1 to 8 of the new row, so the cursor ends in column 9.
TEST(ScreenModelBytes, TabOnRow24Column81Scrolls) {
    ScreenModel screen;
    putCursorInColumn81(screen, 24);
    writeByte(screen, 9);
    EXPECT_EQ(screen.scrollCount, 1u);
    expectCursor(screen, 24, 9);
}

// Byte 12 does what clearScreen does: all 25 rows become blanks in the current colour (10 on 3 is
// 0x3A) and the cursor goes home. It is not counted as a scroll, even though the old content is
// gone.
TEST(ScreenModelBytes, FormFeedClearsTheScreen) {
    ScreenModel screen;
    fillScreen(screen);
    setColor(screen, 10, 3);
    locate(screen, 12, 40);
    writeByte(screen, 12);
    expectCursor(screen, 1, 1);
    for (const Cell& cell : screen.cells) ASSERT_EQ(cell, (Cell{' ', 0x3A, true}));
    EXPECT_EQ(screen.scrollCount, 0u);
}

// A second list of the control bytes, kept apart from the model's isGlyphByte and compared with it
// for all 256 values. If the model starts to treat another byte as a control, this list has to
// change with it.
bool isControlByte(int byte) {
    // clang-format off
    static constexpr int controls[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
    // clang-format on
    for (int control : controls)
        if (control == byte) return true;
    return false;
}

TEST(ScreenModelBytes, GlyphBytesAreStoredWithTheAttribute) {
    // The counter is an int because a std::uint8_t would go from 255 back to 0 and the loop would
    // never end.
    for (int byte = 0; byte <= 255; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte " << byte);
        auto b = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(isGlyphByte(b), !isControlByte(byte));
        if (isControlByte(byte)) continue;
        ScreenModel screen;
        // Foreground 30 is 16 + 14: the 16 sets bit 7 and the 14 goes into the low half. With
        // background 1 that makes 0x80 + 0x10 + 0x0E = 0x9E.
        setColor(screen, 30, 1);
        locate(screen, 10, 5);
        writeByte(screen, b);
        EXPECT_EQ(cellAt(screen, 10, 5), (Cell{b, 0x9E, true}));
        expectCursor(screen, 10, 6);
        EXPECT_EQ(knownCount(screen), 1);
    }
}

// Bytes 8 and 27 are drawn as characters like any other, so text that looks like a terminal
// sequence is stored byte by byte and neither clears the screen nor moves the cursor home. The ten
// bytes take ten cells.
TEST(ScreenModelBytes, BackspaceAndEscapeAreGlyphs) {
    ScreenModel screen;
    locate(screen, 2, 1);
    // The literal is split after \x08 because a hex escape takes in all hex digits that follow it:
    // written together, \x08B would be a single byte.
    std::string text =
        "A\x08"
        "B\x1B[2J\x1B[H";
    printText(screen, text, PrintEnd::Stay);
    expectTextAt(screen, text, 2, 1, 0x07);
    expectCursor(screen, 2, 1 + static_cast<int>(text.size()));
}

TEST(ScreenModelBytes, NulAndLowBytesAreGlyphs) {
    ScreenModel screen;
    // The length is given because the text begins with a zero byte; built from the pointer alone,
    // the string would be empty.
    std::string text("\x00\x01\x06\x0E\x1A", 5);
    printText(screen, text, PrintEnd::Stay);
    expectTextAt(screen, text, 1, 1, 0x07);
    expectCursor(screen, 1, 6);
}

// The low half of the attribute is the foreground modulo 16, bits 4 to 6 are the background modulo
// 8, and bit 7 is set for foregrounds from 16 to 31. So 20 on 0 gives 0x84, 7 on 9 gives 0x17 (9 %
// 8 = 1), and 24 on 1 gives 0x80 + 0x10 + 0x08 = 0x98.
TEST(ScreenModelColor, AttributeByte) {
    struct Case {
        int foreground, background;
        std::uint8_t attribute;
    };
    // clang-format off
    const Case cases[] = {
        { 0,  0, 0x00}, { 7,  0, 0x07}, { 9,  0, 0x09}, {15,  0, 0x0F},
        { 3,  4, 0x43}, {15,  7, 0x7F}, { 7,  9, 0x17}, { 0,  8, 0x00},
        {12, 15, 0x7C}, {16,  0, 0x80}, {20,  0, 0x84}, {31,  0, 0x8F},
        {31, 15, 0xFF}, {23, 12, 0xC7}, {24,  1, 0x98}, {17, 14, 0xE1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fg " << c.foreground << " bg " << c.background);
        EXPECT_EQ(attributeOf(c.foreground, c.background), c.attribute);
        ScreenModel screen;
        setColor(screen, c.foreground, c.background);
        EXPECT_EQ(screen.foreground, c.foreground);
        EXPECT_EQ(screen.background, c.background);  // kept unchanged, shown modulo 8
        EXPECT_EQ(screen.attribute, c.attribute);
        printText(screen, "x", PrintEnd::Stay);
        EXPECT_EQ(cellAt(screen, 1, 1), (Cell{'x', c.attribute, true}));
    }
}

// A missing background means that the last one stays in force, in the form in which it was given.
// After background 15, foreground 20 gives 0x70 + 0x84 = 0xF4, and the field still reads 15 and
// not 7.
TEST(ScreenModelColor, ForegroundAloneKeepsTheBackground) {
    struct Case {
        int firstForeground, firstBackground, foreground;
        std::uint8_t attribute;
    };
    // clang-format off
    const Case cases[] = {
        { 3,  4, 14, 0x4E},
        { 7,  9,  7, 0x17},
        { 1, 15, 20, 0xF4},
        { 2,  0,  9, 0x09},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fg " << c.foreground << " after bg " << c.firstBackground);
        ScreenModel screen;
        setColor(screen, c.firstForeground, c.firstBackground);
        setColor(screen, c.foreground, std::nullopt);
        EXPECT_EQ(screen.background, c.firstBackground);
        EXPECT_EQ(screen.attribute, c.attribute);
    }
}

TEST(ScreenModelColor, StartsLightGreyOnBlack) {
    ScreenModel screen;
    startScreen(screen, 10, 10);
    EXPECT_EQ(screen.foreground, 7);
    EXPECT_EQ(screen.background, 0);
    EXPECT_EQ(screen.attribute, 0x07);
    setColor(screen, 9, std::nullopt);
    EXPECT_EQ(screen.attribute, 0x09);
}

// A cell keeps the attribute it was written with. A colour change affects later bytes only: 'a'
// and 'b' stay 0x07, and 'c' gets 4 on 2, or 0x24.
TEST(ScreenModelColor, SetColorRepaintsNothing) {
    ScreenModel screen;
    printText(screen, "ab", PrintEnd::Stay);
    setColor(screen, 4, 2);
    EXPECT_EQ(cellAt(screen, 1, 1), (Cell{'a', 0x07, true}));
    EXPECT_EQ(cellAt(screen, 1, 2), (Cell{'b', 0x07, true}));
    printText(screen, "c", PrintEnd::Stay);
    EXPECT_EQ(cellAt(screen, 1, 3), (Cell{'c', 0x24, true}));
}

// Accepted are foregrounds from 0 to 31 and backgrounds from 0 to 15, and a background may be left
// out. The check is a function of its own that callers ask before setColor; this test never passes
// a refused value on to setColor.
TEST(ScreenModelColor, OutOfRangeArgumentsAreRefused) {
    struct Case {
        int foreground;
        std::optional<int> background;
        bool accepted;
    };
    const Case cases[] = {
        {32, std::nullopt, false}, {-1, std::nullopt, false}, {7, 16, false}, {7, -1, false}, {32, 0, false},
        {100, 3, false},           {-1, 16, false},           {31, 15, true}, {0, 0, true},   {7, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The -99 appears in the failure message where no background was given; it is not passed
        // to the check.
        SCOPED_TRACE(testing::Message() << "fg " << c.foreground << " bg " << c.background.value_or(-99));
        EXPECT_EQ(colorArgumentsValid(c.foreground, c.background), c.accepted);
    }
}

// Rows 1 to 25 and columns 1 to 80 are accepted, but with the function-key line on, row 25 belongs
// to that line and is refused. Column 81 is refused too, although the cursor can stand there after
// a print.
TEST(ScreenModelLocate, Ranges) {
    struct Case {
        int row, column;
        bool functionKeyLine;
        bool accepted;
    };
    // clang-format off
    const Case cases[] = {
        { 1,  1, false, true }, {24, 80, false, true }, {25,  1, false, true },
        {25, 80, false, true }, {13, 40, false, true },
        { 0,  1, false, false}, {26,  1, false, false}, { 1,  0, false, false},
        { 1, 81, false, false}, {-1,  5, false, false}, { 5, -1, false, false},
        {25,  1, true,  false}, {25, 80, true,  false}, {24,  1, true,  true },
        { 1,  1, true,  true }, { 0,  1, true,  false}, {24, 81, true,  false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "locate " << c.row << "," << c.column
                                        << (c.functionKeyLine ? " with function-key line" : ""));
        ScreenModel screen;
        screen.functionKeyLine = c.functionKeyLine;
        // Position 7,9 is not the target of any accepted case, so a locate that did nothing would
        // be noticed.
        screen.row = 7;
        screen.column = 9;
        EXPECT_EQ(locateArgumentsValid(screen, c.row, c.column), c.accepted);
        if (c.accepted) {
            locate(screen, c.row, c.column);
            expectCursor(screen, c.row, c.column);
        }
        EXPECT_EQ(knownCount(screen), 0);
    }
}

// Row 25 is cleared together with the window. The blanks take the colour set just before the
// clear, 0x09, and replace the 25 different attributes from fillScreen.
TEST(ScreenModelClear, BlanksAllRowsInTheCurrentAttribute) {
    ScreenModel screen;
    fillScreen(screen);
    setColor(screen, 9, std::nullopt);
    locate(screen, 20, 33);
    clearScreen(screen);
    for (const Cell& cell : screen.cells) ASSERT_EQ(cell, (Cell{' ', 0x09, true}));
    expectCursor(screen, 1, 1);
    EXPECT_EQ(screen.scrollCount, 0u);
}

// With the function-key line on, a clear blanks rows 1 to 24 and writes the key numbers on row 25,
// all in the current colour (14 on 1 is 0x1E). Each of the ten labels takes 8 columns, so the
// expected string has exactly 80 characters and is read at column - 1.
TEST(ScreenModelClear, FunctionKeyLineOnRow25) {
    ScreenModel screen;
    fillScreen(screen);
    screen.functionKeyLine = true;
    setColor(screen, 14, 1);
    clearScreen(screen);
    // clang-format off
    const char* expected =
        "1       2       3       4       5       6       7       8       9       10      ";
    // clang-format on
    for (int column = 1; column <= screenColumns; ++column) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        EXPECT_EQ(cellAt(screen, 25, column), (Cell{static_cast<std::uint8_t>(expected[column - 1]), 0x1E, true}));
    }
    for (int row = 1; row <= 24; ++row)
        for (int column = 1; column <= screenColumns; ++column)
            ASSERT_EQ(cellAt(screen, row, column), (Cell{' ', 0x1E, true}));
    expectCursor(screen, 1, 1);
}

// Row 25 is rewritten by the next clear after the flag changes. The second clear must replace the
// numbers with blanks and not skip the row as one that is still reserved.
TEST(ScreenModelClear, FunctionKeyLineOffAgainBlanksRow25) {
    ScreenModel screen;
    screen.functionKeyLine = true;
    clearScreen(screen);
    screen.functionKeyLine = false;
    clearScreen(screen);
    for (int column = 1; column <= screenColumns; ++column)
        EXPECT_EQ(cellAt(screen, 25, column), (Cell{' ', 0x07, true}));
}

// startScreen takes over the cursor position it is given and leaves the cells alone. Away from row
// 25 no scroll is left pending, so the locate that follows must not cause one.
TEST(ScreenModelStart, CursorFromTheTerminal) {
    ScreenModel screen;
    fillScreen(screen);
    auto before = screen.cells;
    startScreen(screen, 12, 30);
    expectCursor(screen, 12, 30);
    EXPECT_FALSE(screen.startScrollPending);
    EXPECT_EQ(screen.cells, before);
    locate(screen, 3, 3);
    EXPECT_EQ(screen.scrollCount, 0u);
}

// A start on row 25 puts the cursor on row 24 at once but holds back the scroll that goes with it.
// The next operation carries it out first, even a colour change, an empty text or a mere cursor
// move, and then does its own work: byte 28 moves from column 17 to 18 after the scroll.
TEST(ScreenModelStart, StartOnRow25ScrollsAtTheFirstOperation) {
    struct Case {
        const char* name;
        void (*operation)(ScreenModel&);
        int endRow, endColumn;
    };
    const Case cases[] = {
        {"setColor", [](ScreenModel& s) { setColor(s, 4, 1); }, 24, 17},
        {"locate", [](ScreenModel& s) { locate(s, 5, 6); }, 5, 6},
        {"printText", [](ScreenModel& s) { printText(s, "", PrintEnd::Stay); }, 24, 17},
        {"writeByte", [](ScreenModel& s) { writeByte(s, 28); }, 24, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        fillScreen(screen);
        startScreen(screen, 25, 17);
        expectCursor(screen, 24, 17);
        EXPECT_EQ(screen.scrollCount, 0u);
        c.operation(screen);
        // The new row 24 is blank in 0x07 even when the operation sets another colour.
        expectScrolledOnce(screen, 0x07);
        expectCursor(screen, c.endRow, c.endColumn);
        // Running the operation again shows that the held-back scroll was used up and happens
        // once.
        c.operation(screen);
        EXPECT_EQ(screen.scrollCount, 1u);
    }
}

// The order matters here. If the text were written before the pending scroll, "AB" would be
// carried up to row 23 instead of standing on row 24.
TEST(ScreenModelStart, TextAfterStartOnRow25) {
    ScreenModel screen;
    fillScreen(screen);
    startScreen(screen, 25, 10);
    printText(screen, "AB", PrintEnd::Stay);
    EXPECT_EQ(screen.scrollCount, 1u);
    expectTextAt(screen, "AB", 24, 10, 0x07);
    EXPECT_EQ(cellAt(screen, 23, 10), filledCell(24));
    EXPECT_EQ(cellAt(screen, 25, 10), filledCell(25));
    expectCursor(screen, 24, 12);
}

// A clear drops the pending scroll instead of carrying it out, since no old rows are left to move.
// Printing on row 24 afterwards makes sure that it does not turn up later.
TEST(ScreenModelStart, ClearScreenJustClears) {
    ScreenModel screen;
    fillScreen(screen);
    startScreen(screen, 25, 40);
    clearScreen(screen);
    EXPECT_EQ(screen.scrollCount, 0u);
    EXPECT_FALSE(screen.startScrollPending);
    for (const Cell& cell : screen.cells) ASSERT_EQ(cell, (Cell{' ', 0x07, true}));
    locate(screen, 24, 1);
    printText(screen, "x", PrintEnd::Stay);
    EXPECT_EQ(screen.scrollCount, 0u);
}

// Colours from before the start do not survive it. The model was set to 20 on 5 and must come back
// as 7 on 0.
TEST(ScreenModelStart, StartResetsTheColours) {
    ScreenModel screen;
    setColor(screen, 20, 5);
    startScreen(screen, 1, 1);
    EXPECT_EQ(screen.foreground, 7);
    EXPECT_EQ(screen.background, 0);
    EXPECT_EQ(screen.attribute, 0x07);
}

// The printer gets the bytes of the text, not the cells on the screen. Bytes 10 and 13 each become
// CR LF, and a tab goes out as one byte although the screen gets spaces. A wrap after column 80
// adds nothing, but a line end made by the fit check is sent: 20 bytes from column 70, where 11
// places are left, give CR LF before the text. The spaces of a zone step are sent as well.
TEST(ScreenModelPrinter, EchoOfPrintedText) {
    struct Case {
        const char* name;
        int row, column;
        std::string text;
        PrintEnd end;
        std::string printed;
    };
    const Case cases[] = {
        {"text and line end", 3, 1, "AB", PrintEnd::NewLine, "AB\r\n"},
        {"Stay", 3, 1, "AB", PrintEnd::Stay, "AB"},
        {"bytes 10 and 13", 3, 1, "a\nb\rc", PrintEnd::Stay, "a\r\nb\r\nc"},
        {"tab as one byte", 3, 1, "A\tB", PrintEnd::Stay, "A\tB"},
        {"control bytes unchanged", 3, 5, "\a\v\x1C\x1D\x1E\x1F", PrintEnd::Stay, "\a\v\x1C\x1D\x1E\x1F"},
        {"form feed", 3, 5, "\f", PrintEnd::Stay, "\f"},
        {"glyphs 0, 8 and 27", 3, 1, std::string("\x00\x08\x1B\xB3", 4), PrintEnd::Stay,
         std::string("\x00\x08\x1B\xB3", 4)},
        {"wrap at column 80 not written", 3, 1, pattern(100), PrintEnd::Stay, pattern(100)},
        {"wrap, then line end", 3, 1, pattern(100), PrintEnd::NewLine, pattern(100) + "\r\n"},
        {"80 bytes and line end: one CR LF", 3, 1, pattern(80), PrintEnd::NewLine, pattern(80) + "\r\n"},
        {"fit check line end", 3, 70, pattern(20), PrintEnd::Stay, "\r\n" + pattern(20)},
        {"zone spaces", 3, 1, "AB", PrintEnd::NextZone, "AB" + std::string(12, ' ')},
        {"zone step line end", 3, 60, "AB", PrintEnd::NextZone, "AB\r\n"},
        {"empty NewLine", 3, 40, "", PrintEnd::NewLine, "\r\n"},
        {"empty Stay", 3, 40, "", PrintEnd::Stay, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        screen.printerEcho = true;
        locate(screen, c.row, c.column);
        printText(screen, c.text, c.end);
        EXPECT_EQ(screen.printerOutput, c.printed);
    }
}

TEST(ScreenModelPrinter, EightyStayThenOneByte) {
    ScreenModel screen;
    screen.printerEcho = true;
    printText(screen, pattern(80), PrintEnd::Stay);
    printText(screen, "z", PrintEnd::Stay);
    // The move down is the fit check's line end, not a wrap: it is printed.
    EXPECT_EQ(screen.printerOutput, pattern(80) + "\r\nz");
}

// The same move from column 81 as in the test above, but through writeByte, which makes no fit
// check. It counts as a wrap, so no CR LF reaches the printer.
TEST(ScreenModelPrinter, GlyphAfterColumn80WrapsSilently) {
    ScreenModel screen;
    screen.printerEcho = true;
    locate(screen, 3, 80);
    writeByte(screen, 'a');
    writeByte(screen, 'b');
    EXPECT_EQ(screen.printerOutput, "ab");
    EXPECT_EQ(cellAt(screen, 4, 1), (Cell{'b', 0x07, true}));
}

TEST(ScreenModelPrinter, NothingWhenOffOrNotThroughTheByteWriter) {
    ScreenModel screen;
    // The echo is off in a new model, so neither the text nor the later byte is collected.
    printText(screen, "AB\tC", PrintEnd::NewLine);
    writeByte(screen, 'x');
    EXPECT_EQ(screen.printerOutput, "");

    // From here on the echo is on. Colour changes, locate and clearScreen still send nothing, and
    // for writeByte and lineEnd the Echo argument decides: None keeps them off the printer even
    // while the flag is set.
    screen.printerEcho = true;
    setColor(screen, 4, 1);
    locate(screen, 5, 5);
    clearScreen(screen);
    writeByte(screen, 'q', Echo::None);
    lineEnd(screen, Echo::None);
    EXPECT_EQ(screen.printerOutput, "");
    writeByte(screen, 'r', Echo::Printer);
    lineEnd(screen, Echo::Printer);
    EXPECT_EQ(screen.printerOutput, "r\r\n");
}

// A cell becomes known when something is drawn in it, blanks included. Setting the colour or
// moving the cursor says nothing about what stands there, so the neighbours of "AB" stay unknown.
// After a clear all cells are known.
TEST(ScreenModelKnown, OnlyDrawnCellsAreKnown) {
    ScreenModel screen;
    startScreen(screen, 5, 1);
    EXPECT_EQ(knownCount(screen), 0);
    locate(screen, 3, 5);
    setColor(screen, 2, std::nullopt);
    for (std::uint8_t byte : {28, 29, 30, 31, 11, 7}) writeByte(screen, byte);
    EXPECT_EQ(knownCount(screen), 0);
    // Byte 11 above sent the cursor home, so it has to be placed again.
    locate(screen, 3, 5);
    printText(screen, "AB", PrintEnd::NewLine);
    EXPECT_EQ(knownCount(screen), 2);
    EXPECT_TRUE(cellAt(screen, 3, 5).known);
    EXPECT_TRUE(cellAt(screen, 3, 6).known);
    EXPECT_FALSE(cellAt(screen, 3, 4).known);
    EXPECT_FALSE(cellAt(screen, 3, 7).known);
    clearScreen(screen);
    EXPECT_EQ(knownCount(screen), cellCount);
}

// The known flag belongs to the cell and moves with it: the "x" from 2,5 is known in 1,5, and 2,5
// gets the unknown state of the cell below it. The new row 24 is drawn and so known, row 25 does
// not take part, and the total is 80 + 1.
TEST(ScreenModelKnown, ScrollCarriesTheFlagUp) {
    ScreenModel screen;
    locate(screen, 2, 5);
    printText(screen, "x", PrintEnd::Stay);
    locate(screen, 24, 1);
    printText(screen, "", PrintEnd::NewLine);
    EXPECT_TRUE(cellAt(screen, 1, 5).known);
    EXPECT_FALSE(cellAt(screen, 1, 6).known);
    EXPECT_FALSE(cellAt(screen, 2, 5).known);
    for (int column = 1; column <= screenColumns; ++column) {
        EXPECT_TRUE(cellAt(screen, 24, column).known);
        EXPECT_FALSE(cellAt(screen, 25, column).known);
    }
    EXPECT_EQ(knownCount(screen), 81);
}

TEST(ScreenModelDamage, NamesEachChangedCell) {
    ScreenModel screen;
    locate(screen, 3, 5);
    printText(screen, "AB", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen), (std::vector<int>{cellIndex(3, 5), cellIndex(3, 6)}));
    locate(screen, 3, 6);
    printText(screen, "C", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen), (std::vector<int>{cellIndex(3, 6)}));
}

// A cell counts as changed if its glyph or its attribute differs, not because it was written
// again. Going from "same" to "sane" marks the third cell alone; the same word in colour 9 marks
// all four.
TEST(ScreenModelDamage, TheSameGlyphAndAttributeIsNoChange) {
    ScreenModel screen;
    locate(screen, 10, 1);
    printText(screen, "same", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen).size(), 4u);
    locate(screen, 10, 1);
    printText(screen, "same", PrintEnd::Stay);
    EXPECT_TRUE(takeDamage(screen).empty());
    locate(screen, 10, 1);
    printText(screen, "sane", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen), (std::vector<int>{cellIndex(10, 3)}));
    setColor(screen, 9, std::nullopt);
    locate(screen, 10, 1);
    printText(screen, "sane", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen),
              (std::vector<int>{cellIndex(10, 1), cellIndex(10, 2), cellIndex(10, 3), cellIndex(10, 4)}));
}

// The first clear marks all cells because none was known before. A second clear finds the same
// blanks in the same colour and marks nothing. After one "x" has been drawn and shown, the next
// clear marks just the cell it stood in.
TEST(ScreenModelDamage, ClearScreenRecordsOnlyRealChanges) {
    ScreenModel screen;
    clearScreen(screen);
    EXPECT_EQ(takeDamage(screen).size(), static_cast<std::size_t>(cellCount));
    clearScreen(screen);
    EXPECT_TRUE(takeDamage(screen).empty());
    locate(screen, 12, 12);
    printText(screen, "x", PrintEnd::Stay);
    damageShown(screen.damage);
    clearScreen(screen);
    EXPECT_EQ(takeDamage(screen), (std::vector<int>{cellIndex(12, 12)}));
}

// What the terminal shows in an unknown cell is not known, so even a blank in the starting colour
// has to be recorded there. Index 0 is cell 1,1.
TEST(ScreenModelDamage, AnUnknownBlankCellIsARealChange) {
    ScreenModel screen;
    printText(screen, " ", PrintEnd::Stay);
    EXPECT_EQ(takeDamage(screen), (std::vector<int>{0}));
}

// Whether an operation undid what an earlier one left unshown: the console then
// shows the earlier state first. Drawing over a clear's blank joins it.
TEST(ScreenModelDamage, AnOperationThatChangesUnshownStateAgainIsNoted) {
    struct Case {
        const char* name;
        // Both run as operations of their own, with beginOperation before each, as overwriting
        // counts only across that boundary.
        void (*earlier)(ScreenModel&);
        void (*later)(ScreenModel&);
        bool overwrote;
    };
    const Case cases[] = {
        {"text, then other text over it",
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "two", PrintEnd::Stay);
         },
         true},
        {"text, then text beside it",
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 5, 10);
             printText(s, "two", PrintEnd::Stay);
         },
         false},
        {"a clear, then text over its blanks", [](ScreenModel& s) { clearScreen(s); },
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "two", PrintEnd::Stay);
         },
         false},
        {"text, then a clear",
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) { clearScreen(s); }, true},
        {"text on row 1, then a scroll that takes it out of the window",
         [](ScreenModel& s) {
             // A scroll pushes row 1 out of the window, so the unshown text is lost before it was
             // seen; that counts as overwriting.
             locate(s, 1, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
         },
         true},
        {"text on row 5, then a scroll that moves it up",
         [](ScreenModel& s) {
             // Here the unshown text moves to row 4 and is still on the screen, so nothing was
             // undone.
             locate(s, 5, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
         },
         false},
        {"text on row 5, then a scroll and text over where it went",
         [](ScreenModel& s) {
             locate(s, 5, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
             // The text from row 5 now stands on row 4, so this print covers it. It shows that the
             // scroll carries along the record of what is unshown.
             locate(s, 4, 1);
             printText(s, "two", PrintEnd::Stay);
         },
         true},
        {"row 25, then a scroll of the window",
         [](ScreenModel& s) {
             locate(s, 25, 1);
             printText(s, "one", PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             locate(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel screen;
        // Filling the screen and marking it shown makes each case start from known cells with
        // nothing outstanding.
        fillScreen(screen);
        damageShown(screen.damage);
        beginOperation(screen);
        c.earlier(screen);
        EXPECT_FALSE(screen.damage.overwroteUnshown);
        beginOperation(screen);
        c.later(screen);
        EXPECT_EQ(screen.damage.overwroteUnshown, c.overwrote);
    }
}

// The text needs 819 wraps and one line end, so it scrolls far more than the 24 rows of the
// window, and most of it leaves the screen unshown. Since all of that happens within one
// operation, it must not count as overwriting.
TEST(ScreenModelDamage, OneOperationNeverUndoesItsOwnChanges) {
    ScreenModel screen;
    beginOperation(screen);
    locate(screen, 24, 1);
    printText(screen, std::string(64 * 1024, 'n'), PrintEnd::NewLine);
    EXPECT_FALSE(screen.damage.overwroteUnshown);
    EXPECT_GT(screen.damage.scrolls, windowLastRow);
}

// The console keeps no copy of the state before an operation that can change no cell:
// the model's own answer must hold for what printText then does.
TEST(ScreenModelDamage, PrintTextSaysWhenItCanChangeCells) {
    struct Case {
        int row;
        int column;
        const char* text;
        PrintEnd end;
        bool startScroll;
        bool changes;
    };
    // An empty text changes cells in three ways: a line end on row 24 or 25 scrolls, a zone step
    // that finds a zone writes blanks, and a pending start scroll is carried out. From 21,52 the
    // step writes five blanks up to column 57; from 21,59 it is a mere line end to row 22 and
    // changes nothing.
    const Case cases[] = {
        {10, 5, "", PrintEnd::Stay, false, false},
        {10, 5, "", PrintEnd::NewLine, false, false},
        {23, 80, "", PrintEnd::NewLine, false, false},
        {24, 1, "", PrintEnd::NewLine, false, true},  // the window scrolls
        {25, 3, "", PrintEnd::NewLine, false, true},
        {21, 59, "", PrintEnd::NextZone, false, false},  // no zone fits: a line end
        {10, 81, "", PrintEnd::NextZone, false, false},
        {21, 1, "", PrintEnd::NextZone, false, true},  // blanks to column 15
        {21, 52, "", PrintEnd::NextZone, false, true},
        {24, 59, "", PrintEnd::NextZone, false, true},  // the line end scrolls
        {10, 5, "x", PrintEnd::Stay, false, true},
        {10, 5, "", PrintEnd::Stay, true, true},  // the start's scroll comes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " \"" << c.text << "\" end "
                                        << static_cast<int>(c.end)
                                        << (c.startScroll ? " after a start on row 25" : ""));
        ScreenModel screen;
        // On a filled screen blanks differ from what was there, so a zone step's spaces show up as
        // a change.
        fillScreen(screen);
        screen.row = c.row;
        screen.column = c.column;
        screen.startScrollPending = c.startScroll;
        ScreenModel before = screen;
        // The question has to be asked before printText, because the answer depends on the cursor
        // and the pending scroll, both of which the print changes.
        EXPECT_EQ(printTextChangesCells(screen, c.text, c.end), c.changes);
        printText(screen, c.text, c.end);
        bool changed = screen.cells != before.cells || screen.scrollCount != before.scrollCount;
        EXPECT_EQ(changed, c.changes);
    }
}

// The renderer visits only the rows the damage names: every row holding a changed
// cell must be among them, whatever drew it.
TEST(ScreenModelDamage, ItsRowsHoldEveryChangedCell) {
    ScreenModel screen;
    // A fixed seed makes a failing step number come up again when the same build is run once more.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the lowest eight
        // are dropped before the remainder is taken.
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 3000; ++step) {
        // Resetting in about one step out of eight lets damage from several operations pile up, so
        // rows must also stay right when a scroll follows older, still unshown changes.
        if (next(8) == 0) damageShown(screen.damage);
        beginOperation(screen);
        switch (next(6)) {
            case 0: locate(screen, static_cast<int>(next(24)) + 1, static_cast<int>(next(80)) + 1); break;
            case 1: setColor(screen, static_cast<int>(next(32)), static_cast<int>(next(8))); break;
            case 2: printText(screen, pattern(static_cast<int>(next(100))), PrintEnd::Stay); break;
            case 3: printText(screen, "ab\tc\x1F", next(2) == 0 ? PrintEnd::NewLine : PrintEnd::NextZone); break;
            case 4:
                if (next(20) == 0) clearScreen(screen);
                break;
            case 5: writeByte(screen, static_cast<std::uint8_t>(next(256))); break;
        }
        for (int index = 0; index < cellCount; ++index) {
            if (!screen.damage.cells.test(static_cast<std::size_t>(index))) continue;
            int row = index / screenColumns + 1;
            // Bit 0 stands for row 1: index 164 lies on row 164 / 80 + 1 = 3 and needs bit 2. The
            // check goes one way, so a row that is named without holding a changed cell passes.
            ASSERT_TRUE(screen.damage.rows & (std::uint32_t{1} << (row - 1))) << "step " << step << ", row " << row;
        }
    }
}

// A run of glyphs marks the cells it changed and no others, wherever the row and the
// column put it among the damage set's 64-bit words.
TEST(ScreenModelDamage, AGlyphRunMarksExactlyTheCellsItChanged) {
    for (int row : {1, 4, 13, 24}) {
        for (int column : {1, 2, 17, 41, 64, 80}) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << column);
            // The run ends exactly in column 80, so it passes the fit check and stays on its row.
            // From column 80 it is a single glyph, the one that stays the same, and the expected
            // list is empty.
            const auto length = static_cast<std::size_t>(81 - column);  // to the row's end
            std::string before;
            std::string after;
            for (std::size_t i = 0; i < length; ++i) {
                before += "abc"[i % 3];
                after += i % 3 == 0 ? "abc"[i % 3] : 'X';  // every third glyph stays
            }
            ScreenModel screen;
            locate(screen, row, column);
            printText(screen, before, PrintEnd::Stay);
            damageShown(screen.damage);
            std::uint64_t changesBefore = screen.damage.changes;
            beginOperation(screen);
            locate(screen, row, column);
            printText(screen, after, PrintEnd::Stay);
            std::vector<int> expected;
            for (std::size_t i = 0; i < length; ++i)
                if (i % 3 != 0) expected.push_back(cellIndex(row, column + static_cast<int>(i)));
            // The counter is compared as a difference from its value before the second print. From
            // column 17 the run has 64 glyphs, of which 22 stay and 42 change, so both the count
            // and the list must come to 42.
            EXPECT_EQ(screen.damage.changes - changesBefore, expected.size());
            EXPECT_EQ(takeDamage(screen), expected);
        }
    }
}

}  // namespace
}  // namespace qgate
