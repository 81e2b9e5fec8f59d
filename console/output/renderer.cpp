#include "console/output/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "console/terminal/cp437.h"

namespace qgate {

namespace {

// ANSI colour number of each PC colour 0-7: the PC counts blue as 1 and red as 4.
// clang-format off
constexpr int ansiColor[8] = {
    /* black */ 0, /* blue */ 4, /* green */ 2, /* cyan */ 6,
    /* red   */ 1, /* magenta */ 5, /* brown */ 3, /* white */ 7,
};
// clang-format on

// A CP437 terminal would act on the bytes 0-31 and 127 instead of drawing their
// pictures, so those glyphs go out as a printable byte that looks like them;
// 0xFE (a small square) stands in where nothing does.
// clang-format off
constexpr std::uint8_t lookalike[32] = {
    /* 0x00  ␣ ☺ ☻ ♥ ♦ ♣ ♠ • */ ' ',  0xE9, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xF9,  // ␣ Θ ■ ■ ■ ■ ■ ∙
    /* 0x08  ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼ */ 0xDB, 'o',  0xDB, 0xEB, 0xFE, 0xFE, 0xFE, '*',   // █ o █ δ ■ ■ ■ *
    /* 0x10  ► ◄ ↕ ‼ ¶ § ▬ ↨ */ '>',  '<',  '|',  '!',  0xE3, 'S',  0xDC, '|',   // > < | ! π S ▄ |
    /* 0x18  ↑ ↓ → ← ∟ ↔ ▲ ▼ */ '^',  'v',  '>',  '<',  0xC0, '-',  '^',  'v',   // ^ v > < └ - ^ v
};
// clang-format on
constexpr std::uint8_t houseLookalike = 0xFE;  // 0x7F ⌂

constexpr std::uint8_t blinkBit = 0x80;
constexpr std::uint8_t backgroundBits = 0x70;
constexpr std::uint8_t brightBit = 0x08;
constexpr std::uint8_t foregroundBits = 0x0F;

// The decimal digits of 0 to 999, as every row, column, count and colour is, written at
// `to`; their count.
std::size_t writeDigits(int number, char* to) {
    std::size_t length = 0;
    if (number >= 100) to[length++] = static_cast<char>('0' + number / 100);
    if (number >= 10) to[length++] = static_cast<char>('0' + number / 10 % 10);
    to[length++] = static_cast<char>('0' + number % 10);
    return length;
}

// The decimal digits of a parameter, without building a string below 1000.
void appendNumber(std::string& out, int number) {
    if (number < 0 || number >= 1000) {
        out += std::to_string(number);
        return;
    }
    char digits[3];
    out.append(digits, writeDigits(number, digits));
}

// A control sequence with one numeric parameter, left out where it is the default 1.
// Built by appending: GCC 12 at -O3 takes a concatenation into a fresh string for an
// overlapping copy (-Wrestrict).
void appendWithCount(std::string& out, int count, char final) {
    out += "\x1B[";
    if (count != 1) appendNumber(out, count);
    out += final;
}

std::string sequenceWithCount(int count, char final) {
    std::string out;
    appendWithCount(out, count, final);
    return out;
}

int digits(int number) { return number < 10 ? 1 : number < 100 ? 2 : 3; }

// The length of appendWithCount(out, count, final).
std::size_t countedLength(int count) { return count == 1 ? 3 : 3 + static_cast<std::size_t>(digits(count)); }

// A move along the row from `from` to `to`: CR for column 1, CUF, or CUB unless CR
// and CUF from column 1 are shorter. Its length, and its bytes appended.
bool backFromStart(int from, int to) { return 1 + countedLength(to - 1) < countedLength(from - to); }

std::size_t horizontalMoveLength(int from, int to) {
    if (from == to) return 0;
    if (to == 1) return 1;
    if (to > from) return countedLength(to - from);
    return backFromStart(from, to) ? 1 + countedLength(to - 1) : countedLength(from - to);
}

void appendHorizontalMove(std::string& out, int from, int to) {
    if (from == to) return;
    if (to == 1) {
        out += '\r';
        return;
    }
    if (to > from) {
        appendWithCount(out, to - from, 'C');  // CUF
        return;
    }
    if (backFromStart(from, to)) {
        out += '\r';
        appendWithCount(out, to - 1, 'C');
        return;
    }
    appendWithCount(out, from - to, 'D');  // CUB
}

// The part of the model the terminal shows: its top-left corner, as far as it reaches.
int shownRows(const RenderOptions& options) { return std::clamp(options.features.rows, 1, screenRows); }
int shownColumns(const RenderOptions& options) { return std::clamp(options.features.columns, 1, screenColumns); }

bool isShown(int row, int column, const RenderOptions& options) {
    return row >= 1 && row <= shownRows(options) && column >= 1 && column <= shownColumns(options);
}

bool isShown(int index, const RenderOptions& options) {
    return isShown(index / screenColumns + 1, index % screenColumns + 1, options);
}

// With autowrap on (or not known to be off), a glyph in the terminal's last cell
// scrolls its whole screen, so that cell is only ever erased.
bool scrollsTheScreen(const DrawingModes& modes, int index, const RenderOptions& options) {
    return modes.autowrap != false && options.features.rows <= screenRows &&
           options.features.columns <= screenColumns &&
           index == cellIndex(options.features.rows, options.features.columns);
}

// Terminals without private modes are of the ANSI.SYS class, whose SGR has no
// 90-97: they get SGR 1 for the bright colours whatever the options say.
BrightColors brightStyle(const RenderOptions& options) {
    return options.features.privateModes ? options.bright : BrightColors::BoldSgr;
}

// The length of cursorPosition(row, column), without building it.
std::size_t cursorPositionLength(int row, int column) {
    std::size_t length = 3;
    if (row != 1 || column != 1) length += static_cast<std::size_t>(digits(row));
    if (column != 1) length += 1 + static_cast<std::size_t>(digits(column));
    return length;
}

void appendCursorPosition(std::string& out, int row, int column) {
    out += "\x1B[";
    if (row != 1 || column != 1) appendNumber(out, row);
    if (column != 1) {
        out += ';';
        appendNumber(out, column);
    }
    out += 'H';
}

// The shortest bytes that move the cursor to row, column. Relative moves need a
// known position; the vertical ones also a scroll region known to be the whole
// screen, since CUU and CUD stop at its margins. Chosen by length, then built.
enum class MoveWay { None, Relative, Position };
struct CursorMove {
    MoveWay way;
    std::size_t length;
};

CursorMove cursorMoveTo(const TerminalView& view, const DrawingModes& modes, int row, int column) {
    if (view.row == row && view.column == column) return {MoveWay::None, 0};
    std::size_t position = cursorPositionLength(row, column);
    if (view.row == 0) return {MoveWay::Position, position};
    std::size_t relative = 0;
    if (view.row == row) {
        relative = horizontalMoveLength(view.column, column);
    } else if (modes.scrollRegionSet == false) {
        // CR LF goes only ever to a row the terminal has below, so LF cannot scroll.
        relative = row == view.row + 1 && column == 1
                       ? 2
                       : countedLength(row > view.row ? row - view.row : view.row - row) +
                             horizontalMoveLength(view.column, column);
    }
    if (relative != 0 && relative < position) return {MoveWay::Relative, relative};
    return {MoveWay::Position, position};
}

std::size_t cursorMoveLength(const TerminalView& view, const DrawingModes& modes, int row, int column) {
    return cursorMoveTo(view, modes, row, column).length;
}

void appendCursorMove(std::string& out, const TerminalView& view, const CursorMove& move, int row, int column) {
    switch (move.way) {
        case MoveWay::None: return;
        case MoveWay::Position: appendCursorPosition(out, row, column); return;
        case MoveWay::Relative: break;
    }
    if (view.row == row) {
        appendHorizontalMove(out, view.column, column);
    } else if (row == view.row + 1 && column == 1) {
        out += "\r\n";
    } else {
        appendWithCount(out, row > view.row ? row - view.row : view.row - row, row > view.row ? 'B' : 'A');  // CUD, CUU
        appendHorizontalMove(out, view.column, column);
    }
}

void moveCursor(std::string& out, TerminalView& view, const DrawingModes& modes, int row, int column) {
    appendCursorMove(out, view, cursorMoveTo(view, modes, row, column), row, column);
    view.row = row;
    view.column = column;
}

// The length of graphicRendition(attribute, bright), without building it: SGR 0, 5 for
// blink, the background, the foreground (with 1 after it for BoldSgr's bright colours).
std::size_t graphicRenditionLength(std::uint8_t attribute, BrightColors bright) {
    std::size_t length = 3 + 3 + 3 + 1;  // ESC [ 0, ;4n, ;3n or ;9n, m
    if (attribute & blinkBit) length += 2;
    if ((attribute & brightBit) && bright == BrightColors::BoldSgr) length += 2;
    return length;
}

// An SGR sequence built on the stack: the colours change on most frames.
struct Sgr {
    char bytes[24];  // the longest, ESC [ 25 ; 4n ; 22 ; 3n ; 1 m, is 16
    std::size_t size = 0;
    void add(char byte) { bytes[size++] = byte; }
    void add(std::string_view text) {
        for (char byte : text) add(byte);
    }
    void addNumber(int number) { size += writeDigits(number, bytes + size); }  // 0 to 99: every SGR parameter
    std::string_view view() const { return {bytes, size}; }
};

// SGR setting every colour of a PC attribute byte (graphicRendition's bytes).
Sgr fullRendition(std::uint8_t attribute, BrightColors bright) {
    Sgr out;
    out.add("\x1B[0");
    if (attribute & blinkBit) out.add(";5");
    out.add(";4");
    out.addNumber(ansiColor[(attribute >> 4) & 0x07]);
    int foreground = attribute & foregroundBits;
    int color = ansiColor[foreground & 0x07];
    if (foreground < 8) {
        out.add(";3");
        out.addNumber(color);
    } else if (bright == BrightColors::AixtermSgr) {
        out.add(";9");
        out.addNumber(color);
    } else {
        out.add(";3");
        out.addNumber(color);
        out.add(";1");
    }
    out.add('m');
    return out;
}

// SGR from the colours in effect to `to`: only the parameters that change, or
// every colour after SGR 0 where that is shorter or where a bright foreground or
// blink must go off on a terminal without SGR 22 and 25.
Sgr colourChange(std::optional<std::uint8_t> from, std::uint8_t to, const RenderOptions& options) {
    BrightColors bright = brightStyle(options);
    if (from == to) return {};
    if (!from) return fullRendition(to, bright);
    auto differs = [&](std::uint8_t bits) { return ((*from ^ to) & bits) != 0; };
    bool blinkOff = (*from & blinkBit) && !(to & blinkBit);
    bool boldOff = bright == BrightColors::BoldSgr && (*from & brightBit) && !(to & brightBit);
    if ((blinkOff || boldOff) && !options.features.colorsOffAlone) return fullRendition(to, bright);

    Sgr out;
    out.add("\x1B[");
    auto add = [&](int parameter) {
        if (out.size > 2) out.add(';');
        out.addNumber(parameter);
    };
    if (differs(blinkBit)) add(to & blinkBit ? 5 : 25);
    if (differs(backgroundBits)) add(40 + ansiColor[(to >> 4) & 0x07]);
    if (bright == BrightColors::BoldSgr) {
        // The foreground again after SGR 22: libvterm makes a colour bright as it
        // is selected under SGR 1 and keeps it so after SGR 22.
        bool boldOn = differs(brightBit) && (to & brightBit);
        if (boldOff) add(22);
        if (boldOff || differs(0x07)) add(30 + ansiColor[to & 0x07]);
        if (boldOn) add(1);
    } else if (differs(foregroundBits)) {
        add((to & brightBit ? 90 : 30) + ansiColor[to & 0x07]);
    }
    out.add('m');
    return out.size < graphicRenditionLength(to, bright) ? out : fullRendition(to, bright);
}

void setAttribute(std::string& out, TerminalView& view, std::uint8_t attribute, const RenderOptions& options) {
    if (view.attribute == attribute) return;
    out += colourChange(view.attribute, attribute, options).view();
    view.attribute = attribute;
}

bool isControlByte(std::uint8_t glyph) { return glyph < 0x20 || glyph == 0x7F; }

void appendOtherGlyph(std::string& out, std::uint8_t glyph, const RenderOptions& options) {
    if (options.charset == Charset::Utf8) {
        out += cp437ToUtf8(glyph);
    } else if (glyph == 0) {
        out += ' ';
    } else if (isControlByte(glyph)) {
        if (options.controlGlyphs == ControlGlyphs::NulPrefix) {
            out += '\0';
            out += static_cast<char>(glyph);
        } else {
            out += static_cast<char>(glyph == 0x7F ? houseLookalike : lookalike[glyph]);
        }
    } else {
        out += static_cast<char>(glyph);
    }
}

// ASCII is the same byte in both charsets: the common case costs no call.
inline void appendGlyph(std::string& out, std::uint8_t glyph, const RenderOptions& options) {
    if (glyph >= 0x20 && glyph < 0x7F) {
        out += static_cast<char>(glyph);
        return;
    }
    appendOtherGlyph(out, glyph, options);
}

// Byte 0 shows blank too.
inline bool showsBlank(const Cell& cell) { return cell.glyph == ' ' || cell.glyph == 0; }
inline bool isBlank(const Cell& cell) { return cell.known && showsBlank(cell); }

// Two cells look the same to the caller: the same glyph in the same colours, or
// both blank on the same background with the same blink, since a blank shows no
// foreground.
// Whether blanks in two attributes look alike: the same background and blink.
inline bool sameBlankLook(std::uint8_t a, std::uint8_t b) { return ((a ^ b) & (blinkBit | backgroundBits)) == 0; }

inline bool looksSame(const Cell& a, const Cell& b) {
    if (showsBlank(a) && showsBlank(b)) return sameBlankLook(a.attribute, b.attribute);
    return a.glyph == b.glyph && a.attribute == b.attribute;
}

bool needsDrawing(const TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int index,
                  const RenderOptions& options) {
    const Cell& wanted = screen.cells[index];
    const Cell& shown = view.cells[index];
    // The common cases first, cheaply: nothing known to draw, or shown exactly.
    if (!wanted.known || shown == wanted) return false;
    bool wholeModelShown = options.features.rows >= screenRows && options.features.columns >= screenColumns;
    if (!wholeModelShown && !isShown(index, options)) return false;
    if (shown.known && looksSame(shown, wanted)) return false;
    return showsBlank(wanted) || !scrollsTheScreen(modes, index, options);
}

constexpr RowMask allRows = (RowMask{1} << screenRows) - 1;
// The first row of a mask that is not empty; with `rows &= rows - 1` a loop over its rows.
int firstRow(RowMask rows) { return std::countr_zero(rows) + 1; }

// A row the view holds exactly as the model does needs nothing drawn: the quick
// test that spares a frame of one changed row from looking at every cell. The view
// records the model's own cell wherever the terminal shows it, so a row drawn once
// compares equal until the model changes it. Cells are compared as bytes.
bool rowAsShown(const TerminalView& view, const ScreenModel& screen, int row) {
    auto start = static_cast<std::size_t>(cellIndex(row, 1));
    return std::memcmp(&screen.cells[start], &view.cells[start], sizeof(Cell) * screenColumns) == 0;
}

// The view takes the model's cell where the terminal shows what it looks like: a blank
// drawn or erased in other colours of the same look included.
void recordShown(TerminalView& view, const ScreenModel& screen, int index, const Cell& drawn) {
    const Cell& wanted = screen.cells[index];
    view.cells[index] = wanted.known && looksSame(drawn, wanted) ? wanted : drawn;
}

// The next cell after `index` that needs drawing, or -1.
int nextToDraw(const TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int index,
               const RenderOptions& options) {
    int next = index + 1;
    while (next < cellCount) {
        if (next % screenColumns == 0 && rowAsShown(view, screen, next / screenColumns + 1)) {
            next += screenColumns;
            continue;
        }
        if (needsDrawing(view, modes, screen, next, options)) return next;
        ++next;
    }
    return -1;
}

// Where the model's cursor is shown on the terminal; none on a row or column it lacks.
std::optional<std::pair<int, int>> cursorPlace(const ScreenModel& screen, const RenderOptions& options) {
    int column = std::min(screen.column, screenColumns);
    if (!isShown(screen.row, column, options)) return std::nullopt;
    return std::pair{screen.row, column};
}

// Where the cursor goes after the cells up to `index`: the next cell to draw, or the
// shown cursor's place; none when nothing follows.
std::optional<std::pair<int, int>> nextStop(const TerminalView& view, const DrawingModes& modes,
                                            const ScreenModel& screen, int index, const RenderOptions& options) {
    int next = nextToDraw(view, modes, screen, index, options);
    if (next >= 0) return std::pair{next / screenColumns + 1, next % screenColumns + 1};
    if (screen.cursorVisible) return cursorPlace(screen, options);
    return std::nullopt;
}

std::size_t moveCostFrom(TerminalView view, const DrawingModes& modes, int row, int column,
                         const std::optional<std::pair<int, int>>& stop) {
    if (!stop) return 0;
    view.row = row;
    view.column = column;
    return cursorMoveLength(view, modes, stop->first, stop->second);
}

// The cells between the cursor and `column` on its row, written again as they are
// shown, when that is shorter than a move (`limit` bytes): they must be known and
// shown right, and look the same in the colours in effect. Appended to `out`; false,
// with `out` as it was, where that does not hold.
bool rewriteUpTo(std::string& out, const TerminalView& view, const ScreenModel& screen, int row, int column,
                 const RenderOptions& options, std::size_t limit) {
    if (view.row != row || view.column == 0 || view.column >= column || !view.attribute) return false;
    std::size_t start = out.size();
    for (int c = view.column; c < column; ++c) {
        int index = cellIndex(row, c);
        const Cell& cell = screen.cells[index];
        if (!cell.known || !view.cells[index].known || !looksSame(view.cells[index], cell) ||
            !looksSame(Cell{cell.glyph, *view.attribute, true}, cell)) {
            out.resize(start);
            return false;
        }
        appendGlyph(out, cell.glyph, options);
        if (out.size() - start >= limit) {
            out.resize(start);
            return false;
        }
    }
    return true;
}

void moveOrRewrite(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int row,
                   int column, const RenderOptions& options) {
    if (view.row == row && view.column == column) return;
    // A few cells ahead on the row, as between the words of a line: CUF is the
    // shortest move, so its length is all a rewrite has to beat.
    if (view.row == row && column == view.column + 1 && view.attribute) {
        // One blank between two words, shown and wanted alike: a space is the shortest way on.
        int index = cellIndex(row, view.column);
        const Cell& cell = screen.cells[index];
        const Cell& shown = view.cells[index];
        if (cell.known && shown.known && showsBlank(cell) && showsBlank(shown) &&
            sameBlankLook(cell.attribute, shown.attribute) && sameBlankLook(cell.attribute, *view.attribute)) {
            out += ' ';
            view.column = column;
            return;
        }
    }
    if (view.row == row && column > view.column && column - view.column < 10) {
        std::size_t forward = column - view.column == 1 ? 3 : 4;
        if (!rewriteUpTo(out, view, screen, row, column, options, forward))
            appendWithCount(out, column - view.column, 'C');  // CUF
        view.column = column;
        return;
    }
    CursorMove move = cursorMoveTo(view, modes, row, column);
    if (move.way == MoveWay::None) return;
    if (!rewriteUpTo(out, view, screen, row, column, options, move.length))
        appendCursorMove(out, view, move, row, column);
    view.row = row;
    view.column = column;
}

// The colours to draw or erase a blank in: its background and blink show, its
// foreground does not, so the foreground in effect stays where that is shorter.
std::uint8_t blankAttribute(const TerminalView& view, std::uint8_t wanted, const RenderOptions& options) {
    if (!view.attribute) return wanted;
    auto kept = static_cast<std::uint8_t>((wanted & (blinkBit | backgroundBits)) | (*view.attribute & foregroundBits));
    return colourChange(view.attribute, kept, options).size < colourChange(view.attribute, wanted, options).size
               ? kept
               : wanted;
}

// The cursor after glyphs up to `column`: in the terminal's last column it may wrap
// (autowrap on) or hold a pending wrap (off), so its place is lost.
void advanceAfter(TerminalView& view, int column, const RenderOptions& options) {
    if (column < options.features.columns) {
        view.column = column + 1;
    } else {
        view.row = 0;
        view.column = 0;
    }
}

void drawGlyph(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int index,
               const RenderOptions& options) {
    const Cell& wanted = screen.cells[index];
    int row = index / screenColumns + 1;
    int column = index % screenColumns + 1;
    // The common case, cheaply: the cursor is there and the colours are in effect.
    if (view.row == row && view.column == column && view.attribute == wanted.attribute) {
        appendGlyph(out, wanted.glyph, options);
        view.cells[index] = wanted;
        advanceAfter(view, column, options);
        return;
    }
    moveOrRewrite(out, view, modes, screen, row, column, options);
    setAttribute(out, view, showsBlank(wanted) ? blankAttribute(view, wanted.attribute, options) : wanted.attribute,
                 options);
    appendGlyph(out, wanted.glyph, options);
    recordShown(view, screen, index, Cell{wanted.glyph, *view.attribute, true});
    advanceAfter(view, column, options);
}

// A glyph, then with REP the same glyph over the cells after it on the row that
// want it, where that is shorter than drawing them. REP goes right after the glyph:
// CTerm forgets the glyph to repeat at any control sequence. Returns the last
// column drawn.
int drawGlyphs(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int index,
               const RenderOptions& options) {
    drawGlyph(out, view, modes, screen, index, options);
    int row = index / screenColumns + 1;
    int column = index % screenColumns + 1;
    const Cell written = view.cells[index];
    bool prefixed = options.charset == Charset::Cp437 && options.controlGlyphs == ControlGlyphs::NulPrefix &&
                    isControlByte(written.glyph);
    if (!options.features.repeat || prefixed) return column;
    int last = column;
    for (int c = column + 1; c <= shownColumns(options); ++c) {
        int next = cellIndex(row, c);
        const Cell& cell = screen.cells[next];
        if (!cell.known || scrollsTheScreen(modes, next, options) || !looksSame(written, cell)) break;
        if (needsDrawing(view, modes, screen, next, options)) last = c;
    }
    int count = last - column;
    if (count < 1) return column;
    std::string glyph;
    appendGlyph(glyph, written.glyph, options);
    std::string repeat = sequenceWithCount(count, 'b');  // REP
    if (repeat.size() >= glyph.size() * static_cast<std::size_t>(count)) return column;
    out += repeat;
    for (int c = column + 1; c <= last; ++c) recordShown(view, screen, cellIndex(row, c), written);
    if (view.row != 0) advanceAfter(view, last, options);
    return last;
}

enum class BlankWay { Spaces, EraseCharacters, EraseToEnd, EraseFromStart };

// A run of blanks to draw from `first` to `last` on one row, all known and looking
// alike; `toEnd` when the cells after it up to the terminal's last column look
// like them too. Sends it as spaces, ECH, EL to the end or EL from the start, as
// the terminal has them, whichever costs least with the cursor moves around it.
// Returns the last column it covers.
int drawBlankRun(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen, int row,
                 int first, int last, bool toEnd, const RenderOptions& options) {
    const TerminalFeatures& features = options.features;
    int count = last - first + 1;
    bool spacesAllowed = !scrollsTheScreen(modes, cellIndex(row, last), options);
    if (count <= 2 && !toEnd) {
        // No erase is shorter than two spaces.
        for (int column = first; column <= last; ++column)
            drawGlyph(out, view, modes, screen, cellIndex(row, column), options);
        return last;
    }
    std::uint8_t attribute = blankAttribute(view, screen.cells[cellIndex(row, first)].attribute, options);
    std::size_t colours = colourChange(view.attribute, attribute, options).size;
    int lastColumn = shownColumns(options);
    auto stop = nextStop(view, modes, screen, cellIndex(row, toEnd ? lastColumn : last), options);

    struct Choice {
        BlankWay way;
        std::size_t cost;
    };
    std::vector<Choice> choices;
    std::size_t toFirst = cursorMoveLength(view, modes, row, first) + colours;
    std::size_t stayAfter = moveCostFrom(view, modes, row, first, stop);
    if (spacesAllowed) {
        // Spaces end right after the run; in the terminal's last column the cursor's place is lost.
        std::size_t spacesAfter =
            last < features.columns ? moveCostFrom(view, modes, row, last + 1, stop) : (stop ? 6 : 0);
        choices.push_back({BlankWay::Spaces, toFirst + static_cast<std::size_t>(count) + spacesAfter});
    }
    if (features.eraseCharacters)
        choices.push_back({BlankWay::EraseCharacters, toFirst + sequenceWithCount(count, 'X').size() + stayAfter});
    if (toEnd) choices.push_back({BlankWay::EraseToEnd, toFirst + 3 + stayAfter});
    if (features.eraseLineStart && first == 1) {
        std::size_t toLast = cursorMoveLength(view, modes, row, last) + colours;
        choices.push_back({BlankWay::EraseFromStart, toLast + 4 + moveCostFrom(view, modes, row, last, stop)});
    }
    if (choices.empty()) return last;  // cannot happen: a run that ends in the last cell reaches the row's end
    Choice best = *std::min_element(choices.begin(), choices.end(),
                                    [](const Choice& a, const Choice& b) { return a.cost < b.cost; });

    int covered = last;
    switch (best.way) {
        case BlankWay::Spaces:
            for (int column = first; column <= last; ++column)
                drawGlyph(out, view, modes, screen, cellIndex(row, column), options);
            return last;
        case BlankWay::EraseCharacters:
            moveCursor(out, view, modes, row, first);
            setAttribute(out, view, attribute, options);
            appendWithCount(out, count, 'X');  // ECH
            break;
        case BlankWay::EraseToEnd:
            moveCursor(out, view, modes, row, first);
            setAttribute(out, view, attribute, options);
            out += "\x1B[K";  // EL: to the end of the line
            covered = lastColumn;
            break;
        case BlankWay::EraseFromStart:
            moveCursor(out, view, modes, row, last);
            setAttribute(out, view, attribute, options);
            out += "\x1B[1K";  // EL: from the start of the line
            break;
    }
    for (int column = first; column <= covered; ++column)
        recordShown(view, screen, cellIndex(row, column), Cell{' ', attribute, true});
    return covered;
}

// Fewer repeats than this go as the glyphs: REP's CSI, count and final take four bytes.
constexpr int repeatsWorthRep = 5;

// Whether the cells after `cell`, `after` of them on its row, start with enough of
// the same glyph in the same colours for REP to be shorter than drawing them.
bool repeatMayPay(const Cell* cell, int after) {
    if (after < repeatsWorthRep) return false;
    for (int i = 1; i <= repeatsWorthRep; ++i)
        if (!(cell[i] == cell[0])) return false;
    return true;
}

// The cells from `column` on that go out a byte each where the cursor stands, as the
// cell-by-cell rules below would send them: ASCII glyphs in the colours in effect,
// and between them blanks that look as shown, written through to the next glyph. A
// prompt redrawn in a new colour is such a run; here it costs no call a cell. The run
// stops before anything else (the terminal's last column, a glyph REP may repeat),
// and those rules take it from there. Called with the cursor at `row`, `column`.
// Returns the cells written.
int writeRunAtCursor(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen,
                     int row, int column, bool wholeModelShown, const RenderOptions& options) {
    if (!view.attribute) return 0;
    const std::uint8_t attribute = *view.attribute;
    const int columns = shownColumns(options);
    const int last = std::min(columns, options.features.columns - 1);  // the cursor's place is kept up to there
    if (column > last) return 0;
    const int first = cellIndex(row, column);
    const Cell* model = &screen.cells[static_cast<std::size_t>(first)];
    Cell* record = &view.cells[static_cast<std::size_t>(first)];
    // A cell as one word: known, in the colours in effect, whatever its glyph.
    constexpr auto glyphBits = std::bit_cast<std::uint32_t>(Cell{0xFF, 0, false});
    constexpr int glyphShift = std::endian::native == std::endian::little ? 0 : 24;
    const auto inEffect = std::bit_cast<std::uint32_t>(Cell{0, attribute, true});
    // First how far the run goes, reading only; then its bytes and its record at once.
    const int most = last - column + 1;
    const bool repeat = options.features.repeat;
    int cells = 0;
    while (cells < most) {
        // Glyphs of ASCII, known, in the colours in effect, not shown yet: the common case.
        // A glyph that REP may repeat is the rules' below: REP of one byte's glyph is
        // shorter than the glyphs themselves from five repeats on, so a glyph is theirs
        // when the five cells after it hold it too.
        while (cells < most) {
            const auto want = std::bit_cast<std::uint32_t>(model[cells]);
            if ((want & ~glyphBits) != inEffect ||
                static_cast<std::uint8_t>((want >> glyphShift) - 0x21) > 0x7E - 0x21 ||
                std::bit_cast<std::uint32_t>(record[cells]) == want)
                break;
            if (repeat && column + cells < columns && std::bit_cast<std::uint32_t>(model[cells + 1]) == want &&
                repeatMayPay(model + cells, columns - (column + cells)))
                break;
            ++cells;
        }
        if (cells == most) break;
        // A blank between glyphs, written through where it looks as shown and a glyph to draw follows.
        const Cell& wanted = model[cells];
        const Cell& shown = record[cells];
        if (!wanted.known || shown == wanted || !showsBlank(wanted) || !shown.known || !showsBlank(shown) ||
            !sameBlankLook(shown.attribute, wanted.attribute) || !sameBlankLook(wanted.attribute, attribute) ||
            column + cells >= columns)
            break;
        const Cell& next = model[cells + 1];
        const int nextIndex = first + cells + 1;
        if (!next.known || showsBlank(next) || record[cells + 1] == next ||
            !(wholeModelShown || isShown(nextIndex, options)) || scrollsTheScreen(modes, nextIndex, options))
            break;
        ++cells;
    }
    if (cells == 0) return 0;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(cells));
    char* written = out.data() + start;
    for (int i = 0; i < cells; ++i) {
        std::uint8_t glyph = model[i].glyph;
        written[i] = static_cast<char>(glyph == 0 ? ' ' : glyph);  // a blank goes as a space
    }
    std::copy(model, model + cells, record);
    view.column = column + cells;
    return cells;
}

// Every changed cell the model knows and the terminal has, row by row, on the rows of
// `rows` (bit 0 for row 1).
void drawChanges(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen,
                 const RenderOptions& options, RowMask rows = allRows) {
    const int columns = shownColumns(options);
    const bool wholeModelShown = options.features.rows >= screenRows && options.features.columns >= screenColumns;
    const int lastRow = shownRows(options);
    // Cells as words: known; the blink and background a blank shows; a glyph byte of 0 or ' '.
    constexpr auto knownBit = std::bit_cast<std::uint32_t>(Cell{0, 0, true});
    constexpr auto lookBits = std::bit_cast<std::uint32_t>(Cell{0, blinkBit | backgroundBits, false});
    constexpr auto notBlankBits = std::bit_cast<std::uint32_t>(Cell{0xDF, 0, false});
    const Cell* model = screen.cells.data();
    const Cell* record = view.cells.data();
    // A blank over a known blank of the same look.
    auto sameLookBlank = [](std::uint32_t wanted, std::uint32_t shown) {
        return ((wanted | shown) & notBlankBits) == 0 && (shown & knownBit) && ((wanted ^ shown) & lookBits) == 0;
    };
    for (rows &= allRows >> (screenRows - lastRow); rows != 0; rows &= rows - 1) {
        const int row = firstRow(rows);
        if (rowAsShown(view, screen, row)) continue;
        for (int column = 1; column <= columns; ++column) {
            int index = cellIndex(row, column);
            // The common cases inline, as cheaply as they come: shown exactly, not
            // known, a blank that shows as it should (its record becomes the model's
            // cell), a glyph where the cursor stands in the colours in effect.
            const auto want = std::bit_cast<std::uint32_t>(model[index]);
            const auto has = std::bit_cast<std::uint32_t>(record[index]);
            if (want == has || !(want & knownBit)) continue;
            if (!wholeModelShown && !isShown(index, options)) continue;
            if (view.row == row && view.column == column) {
                if (int cells = writeRunAtCursor(out, view, modes, screen, row, column, wholeModelShown, options)) {
                    column += cells - 1;
                    continue;
                }
            }
            if (sameLookBlank(want, has)) {
                // A blank that shows as it should: only its record changes. So, often, do
                // the cells after it, up to the cursor: a prompt's leading blanks in a new colour.
                view.cells[index] = model[index];
                while (column < columns && (view.row != row || view.column != column + 1)) {
                    const auto nextWant = std::bit_cast<std::uint32_t>(model[index + 1]);
                    const auto nextHas = std::bit_cast<std::uint32_t>(record[index + 1]);
                    if (nextWant != nextHas) {
                        if (!(nextWant & knownBit) || !sameLookBlank(nextWant, nextHas) ||
                            !(wholeModelShown || isShown(index + 1, options)))
                            break;
                        view.cells[index + 1] = model[index + 1];
                    }
                    ++column;
                    ++index;
                }
                continue;
            }
            const Cell& wanted = screen.cells[index];
            Cell& shown = view.cells[index];
            bool blank = showsBlank(wanted);
            if (!blank && view.row == row && view.column == column && view.attribute == wanted.attribute &&
                column < options.features.columns && !options.features.repeat) {
                appendGlyph(out, wanted.glyph, options);
                shown = wanted;
                view.column = column + 1;
                continue;
            }
            if (!needsDrawing(view, modes, screen, index, options)) {
                if (shown.known) recordShown(view, screen, index, shown);
                continue;
            }
            if (!isBlank(wanted)) {
                column = drawGlyphs(out, view, modes, screen, index, options);
                continue;
            }
            // The run of blanks that look like this one, and its last cell that needs drawing.
            int end = column;
            int last = column;
            while (end < columns && isBlank(screen.cells[cellIndex(row, end + 1)]) &&
                   looksSame(screen.cells[cellIndex(row, end + 1)], wanted)) {
                ++end;
                if (needsDrawing(view, modes, screen, cellIndex(row, end), options)) last = end;
            }
            column = drawBlankRun(out, view, modes, screen, row, column, last, end == columns, options);
        }
    }
}

enum class ScrollWay {
    Region,       // DECSTBM to the print window: row 25 stays
    WholeScreen,  // LF at the terminal's last row: all its rows move
};

// LF at the bottom of what scrolls, once per scroll: SyncTERM/CTerm, xterm, tmux and
// libvterm all scroll just the region on LF, whereas CTerm documents SU as
// scrolling the whole screen. Terminals fill the rows that come in with the
// colours selected or with their own, so those rows count as unknown and the
// frame erases or draws them like any change; cells not known move with their rows.
void scrollRows(std::string& out, TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                ScrollWay way, const RenderOptions& options) {
    const Cell& newRow = screen.cells[cellIndex(windowLastRow, screenColumns)];
    setAttribute(out, view, isBlank(newRow) ? newRow.attribute : screen.attribute, options);
    int bottom = way == ScrollWay::Region ? windowLastRow : std::min(options.features.rows, screenRows);
    scrolls = std::min(scrolls, bottom);
    if (way == ScrollWay::Region) {
        out += "\x1B[1;24r";  // DECSTBM: rows 1-24
        out += "\x1B[24H";    // CUP: DECSTBM has homed the cursor
        out.append(static_cast<std::size_t>(scrolls), '\n');
        out += "\x1B[r";  // DECSTBM: whole screen again; homes the cursor
        modes.scrollRegionSet = false;
        view.row = 0;
        view.column = 0;
    } else {
        if (options.features.scrollRegion && modes.scrollRegionSet != false) {
            out += "\x1B[r";  // DECSTBM: whole screen, so that LF scrolls it; homes the cursor
            modes.scrollRegionSet = false;
            view.row = 0;
            view.column = 0;
        }
        moveCursor(out, view, modes, bottom, 1);
        out.append(static_cast<std::size_t>(scrolls), '\n');
    }

    const int shift = scrolls * screenColumns;
    const int end = cellIndex(bottom, screenColumns) + 1;
    std::copy(view.cells.begin() + shift, view.cells.begin() + end, view.cells.begin());
    std::fill(view.cells.begin() + (end - shift), view.cells.begin() + end, Cell{' ', *view.attribute, false});
}

// For a whole-screen erase: the colours most of the model's blanks look like, and
// the number of cells left to draw after it (the least such a frame costs). Empty
// when the model does not know every cell the terminal shows.
struct EraseChoice {
    std::uint8_t attribute;
    std::size_t cellsToDraw;
};

// `limit`: the bytes of the frame without the erase; once the glyphs alone reach it,
// the erase cannot be cheaper and the count stops.
std::optional<EraseChoice> wholeScreenErase(const ScreenModel& screen, const RenderOptions& options,
                                            std::size_t limit) {
    std::array<int, 256> counts{};
    int shown = 0;
    std::size_t glyphs = 0;
    const int rows = shownRows(options);
    const int columns = shownColumns(options);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell = screen.cells[cellIndex(row, column)];
            if (!cell.known) return std::nullopt;
            ++shown;
            if (isBlank(cell)) {
                ++counts[cell.attribute];
            } else if (++glyphs >= limit) {
                return std::nullopt;
            }
        }
    }
    // Blanks look alike whatever their foreground: count them by background and blink.
    std::array<int, 16> looks{};
    for (int attribute = 0; attribute < 256; ++attribute) looks[attribute >> 4] += counts[attribute];
    auto most = std::max_element(looks.begin(), looks.end());
    int look = static_cast<int>(most - looks.begin());
    auto first = counts.begin() + look * 16;
    auto attribute = static_cast<std::uint8_t>(std::max_element(first, first + 16) - counts.begin());
    return EraseChoice{attribute, static_cast<std::size_t>(shown - *most)};
}

// DECSCUSR parameter: terminals have no half block, so the insert cursor is a block.
int cursorStyle(CursorShape shape) {
    switch (shape) {
        case CursorShape::Underline: return 4;  // steady underline
        case CursorShape::HalfBlock: return 2;  // steady block
        case CursorShape::Normal: return 0;     // the terminal's own
    }
    return 0;
}

void setCursorShape(std::string& out, TerminalView& view, CursorShape shape, const RenderOptions& options) {
    CursorShape current = view.shape.value_or(CursorShape::Normal);
    if (current == shape) return;
    view.shape = shape;
    // Without DECSCUSR the terminal keeps its shape; the view takes the one wanted,
    // since nothing the door sends would change it.
    if (!options.features.cursorShape) return;
    out += "\x1B[";
    appendNumber(out, cursorStyle(shape));
    out += " q";  // DECSCUSR
}

// DECTCEM. Without private modes the terminal's cursor stays as it is; the view
// takes the state wanted, since nothing the door sends would change it.
void showCursor(std::string& out, TerminalView& view, bool visible, const RenderOptions& options) {
    if (view.cursorVisible == visible) return;
    view.cursorVisible = visible;
    if (!options.features.privateModes) return;
    out += visible ? "\x1B[?25h" : "\x1B[?25l";  // DECTCEM: show, hide
}

// The cursor shows where the model has it shown and the terminal has its place: on a
// row or column the terminal lacks it is hidden, not left where it last stood.
bool cursorShown(const ScreenModel& screen, const RenderOptions& options) {
    return screen.cursorVisible && cursorPlace(screen, options).has_value();
}

void placeCursor(std::string& out, TerminalView& view, const DrawingModes& modes, const ScreenModel& screen,
                 const RenderOptions& options) {
    if (auto place = cursorPlace(screen, options))
        moveOrRewrite(out, view, modes, screen, place->first, place->second, options);
}

// The frame drawn over the view as it stands, after `scrolls` scrolls of the print
// window if any: by DECSTBM where the terminal has it or its whole screen is the
// window, else by scrolling its whole screen where that is shorter than drawing
// the moved rows again (its row 25 must be the model's row 25, known in full).
std::string incrementalFrame(TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                             const RenderOptions& options) {
    std::string out;
    out.reserve(256);
    if (scrolls == 0) {
        drawChanges(out, view, modes, screen, options);
        return out;
    }
    const TerminalFeatures& features = options.features;
    if (features.rows <= windowLastRow) {
        scrollRows(out, view, modes, screen, scrolls, ScrollWay::WholeScreen, options);
    } else if (features.scrollRegion) {
        scrollRows(out, view, modes, screen, scrolls, ScrollWay::Region, options);
    } else {
        TerminalView redrawn = view;
        drawChanges(out, redrawn, modes, screen, options);
        bool lastRowKnown = true;
        for (int column = 1; column <= screenColumns; ++column)
            lastRowKnown &= cellAt(screen, screenRows, column).known;
        if (features.rows == screenRows && lastRowKnown) {
            TerminalView scrolled = view;
            DrawingModes scrolledModes = modes;
            std::string bytes;
            scrollRows(bytes, scrolled, scrolledModes, screen, scrolls, ScrollWay::WholeScreen, options);
            drawChanges(bytes, scrolled, scrolledModes, screen, options);
            if (bytes.size() < out.size()) {
                view = scrolled;
                modes = scrolledModes;
                return bytes;
            }
        }
        view = redrawn;
        return out;
    }
    drawChanges(out, view, modes, screen, options);
    return out;
}

// The rows a frame must look at: every row unless the model's damage tells which
// changed; then those, and the rows the view does not hold settled.
RowMask rowsToVisit(const TerminalView& view, const ScreenModel& screen, ModelChanges changes) {
    if (changes == ModelChanges::Unknown) return allRows;
    RowMask rows = ~view.settledRows & allRows;
    rows |= screen.damage.rows & allRows;
    return rows;
}

// The view's state and the cells of some of its rows, to go back to. The drawing
// modes need no keeping: drawing the changes never sets them.
class ViewCheckpoint {
  public:
    ViewCheckpoint(const TerminalView& view, RowMask rows)
        : rows_(rows),
          attribute_(view.attribute),
          row_(view.row),
          column_(view.column),
          cursorVisible_(view.cursorVisible),
          shape_(view.shape) {
        for (RowMask rows = rows_; rows != 0; rows &= rows - 1) {
            int row = firstRow(rows);
            std::memcpy(saved_[row - 1], &view.cells[cellIndex(row, 1)], sizeof saved_[0]);
        }
    }
    void restore(TerminalView& view) const {
        view.attribute = attribute_;
        view.row = row_;
        view.column = column_;
        view.cursorVisible = cursorVisible_;
        view.shape = shape_;
        for (RowMask rows = rows_; rows != 0; rows &= rows - 1) {
            int row = firstRow(rows);
            std::memcpy(&view.cells[cellIndex(row, 1)], saved_[row - 1], sizeof saved_[0]);
        }
    }

  private:
    RowMask rows_;
    std::optional<std::uint8_t> attribute_;
    int row_;
    int column_;
    bool cursorVisible_;
    std::optional<CursorShape> shape_;
    unsigned char saved_[screenRows][sizeof(Cell) * screenColumns];  // only the rows of rows_ are filled
};

constexpr std::uint8_t glyphsUncounted = 0xFF;

// Glyphs of a row as the model and the view both hold it: the least a whole-screen
// erase would have to draw on it again.
int glyphsOnRow(const TerminalView& view, int row, const RenderOptions& options) {
    int glyphs = 0;
    for (int column = 1; column <= shownColumns(options); ++column) {
        const Cell& cell = view.cells[cellIndex(row, column)];
        glyphs += cell.known && !showsBlank(cell);
    }
    return glyphs;
}

// Whether a whole-screen erase might be shorter than a frame of `frameBytes`: not
// when the settled rows the frame did not visit hold that many glyphs already.
bool eraseMayWin(TerminalView& view, RowMask visited, std::size_t frameBytes, const RenderOptions& options) {
    std::size_t glyphs = 0;
    const RowMask shown = allRows >> (screenRows - shownRows(options));
    for (RowMask rows = view.settledRows & ~visited & shown; rows != 0; rows &= rows - 1) {
        const int row = firstRow(rows);
        // Counted once the row is needed here: a row drawn every frame is never counted.
        std::uint8_t& count = view.rowGlyphs[static_cast<std::size_t>(row - 1)];
        if (count == glyphsUncounted) count = static_cast<std::uint8_t>(glyphsOnRow(view, row, options));
        glyphs += count;
        if (glyphs >= frameBytes) return false;
    }
    return true;
}

// After a frame: the rows visited are settled where the view holds them as the model does.
void settleRows(TerminalView& view, const ScreenModel& screen, RowMask visited, const RenderOptions& options) {
    for (RowMask rows = visited & allRows; rows != 0; rows &= rows - 1) {
        const int row = firstRow(rows);
        if (row <= shownRows(options) && rowAsShown(view, screen, row)) {
            view.settledRows |= rowBit(row);
            view.rowGlyphs[static_cast<std::size_t>(row - 1)] = glyphsUncounted;
        } else {
            view.settledRows &= ~rowBit(row);
        }
    }
}

}  // namespace

std::string graphicRendition(std::uint8_t attribute, BrightColors bright) {
    return std::string(fullRendition(attribute, bright).view());
}

std::string renderFrame(TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                        const RenderOptions& options, ModelChanges changes) {
    std::string out;
    renderFrame(out, view, modes, screen, scrolls, options, changes);
    return out;
}

void renderFrame(std::string& out, TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                 const RenderOptions& options, ModelChanges changes) {
    out.clear();
    // After a whole window of scrolls every row is new; more change nothing.
    scrolls = std::clamp(scrolls, 0, windowLastRow);
    // A terminal without DECSTBM has no region: CUU and CUD reach every row.
    if (!options.features.scrollRegion) modes.scrollRegionSet = false;

    RowMask visited = scrolls == 0 ? rowsToVisit(view, screen, changes) : allRows;
    // A model that knows every cell may be cheaper as one erase and the cells on top:
    // a clear and the screen drawn after it, from the view and the modes as they were
    // before the frame.
    auto eraseIfShorter = [&](const TerminalView& before, const DrawingModes& modesBefore) {
        auto erase = wholeScreenErase(screen, options, out.size());
        if (!erase || erase->cellsToDraw >= out.size()) return;
        TerminalView erased = before;
        DrawingModes erasedModes = modesBefore;
        std::string bytes;
        setAttribute(bytes, erased, erase->attribute, options);
        bytes += "\x1B[2J";  // ED: the whole screen; ANSI.SYS-style terminals home the cursor
        erased.cells.fill(Cell{' ', erase->attribute, true});
        erased.row = 0;
        erased.column = 0;
        if (erasedModes.scrollRegionSet != false) {
            // DECSTBM: the whole screen, so that the rows below can be reached by
            // relative moves. After it the cursor is home: CTerm's ED homes it, and
            // DECSTBM does on the others.
            bytes += "\x1B[r";
            erasedModes.scrollRegionSet = false;
            erased.row = 1;
            erased.column = 1;
        }
        drawChanges(bytes, erased, erasedModes, screen, options);
        if (bytes.size() < out.size()) {
            out = std::move(bytes);
            view = erased;
            modes = erasedModes;
            visited = allRows;
        }
    };
    if (scrolls == 0) {
        // Only the rows visited can change: what they held is kept to go back to.
        ViewCheckpoint checkpoint(view, visited);
        out.reserve(256);
        drawChanges(out, view, modes, screen, options, visited);
        if (eraseMayWin(view, visited, out.size(), options)) {
            TerminalView before = view;
            checkpoint.restore(before);
            eraseIfShorter(before, modes);
        }
    } else {
        TerminalView before = view;
        DrawingModes modesBefore = modes;
        out = incrementalFrame(view, modes, screen, scrolls, options);
        eraseIfShorter(before, modesBefore);
    }
    settleRows(view, screen, visited, options);

    if (screen.cursorVisible) {
        placeCursor(out, view, modes, screen, options);
        setCursorShape(out, view, screen.cursorShape, options);
    }
    showCursor(out, view, cursorShown(screen, options), options);
}

bool cursorUpToDate(const TerminalView& view, const DrawingModes& modes, const ScreenModel& screen,
                    const RenderOptions& options) {
    TerminalView after = view;
    std::string out;
    if (screen.cursorVisible) {
        placeCursor(out, after, modes, screen, options);
        setCursorShape(out, after, screen.cursorShape, options);
    }
    showCursor(out, after, cursorShown(screen, options), options);
    return out.empty() && after.cursorVisible == view.cursorVisible && after.shape == view.shape;
}

std::string startSequence(TerminalView& view, DrawingModes& modes, const RenderOptions& options) {
    std::string out;
    if (!options.features.scrollRegion) modes.scrollRegionSet = false;
    if (!options.features.privateModes) return out;
    if (modes.autowrap != false) {
        out += "\x1B[?7l";  // DECAWM off: SyncTERM would scroll on writing the last cell
        modes.autowrap = false;
    }
    if (view.cursorVisible) {
        out += "\x1B[?25l";  // DECTCEM: hide
        view.cursorVisible = false;
    }
    return out;
}

std::string endSequence(TerminalView& view, DrawingModes& modes, const ScreenModel& screen,
                        const RenderOptions& options, CursorAtEnd cursorAt) {
    const TerminalFeatures& features = options.features;
    std::string out;
    if (features.scrollRegion && modes.scrollRegionSet != false) {
        out += "\x1B[r";  // DECSTBM: whole screen; homes the cursor
        modes.scrollRegionSet = false;
        view.row = 0;
        view.column = 0;
    }
    out += "\x1B[0m";  // SGR: the terminal's own colours for what runs next
    view.attribute.reset();
    if (auto place = cursorPlace(screen, options); place && cursorAt == CursorAtEnd::ModelPosition)
        moveCursor(out, view, modes, place->first, place->second);
    if (features.privateModes && modes.autowrap != true) {
        out += "\x1B[?7h";  // DECAWM on
        modes.autowrap = true;
    }
    setCursorShape(out, view, CursorShape::Normal, options);
    showCursor(out, view, true, options);
    return out;
}

void startNewView(TerminalView& view, DrawingModes& modes) {
    view = TerminalView{};
    modes = DrawingModes{};
}

void leaveUnknownRegion(DrawingModes& modes) {
    if (!modes.scrollRegionSet.has_value()) modes.scrollRegionSet = false;
}

void forgetCells(TerminalView& view, int row, int firstColumn, int lastColumn) {
    if (row < 1 || row > screenRows) return;
    for (int column = std::max(firstColumn, 1); column <= std::min(lastColumn, screenColumns); ++column)
        view.cells[cellIndex(row, column)].known = false;
    view.settledRows &= ~rowBit(row);
}

std::string cursorPosition(int row, int column) {
    std::string out;
    appendCursorPosition(out, row, column);
    return out;
}

}  // namespace qgate
