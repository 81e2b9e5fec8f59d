#include "console/renderer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "console/cp437.h"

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

void appendNumber(std::string& out, int number) { out += std::to_string(number); }

// A control sequence with one numeric parameter, left out where it is the default 1.
std::string sequenceWithCount(int count, char final) {
    std::string out = "\x1B[";
    if (count != 1) appendNumber(out, count);
    out += final;
    return out;
}

// CUP, with the parameters that default to 1 left out.
std::string cursorPosition(int row, int column) {
    std::string out = "\x1B[";
    if (row != 1 || column != 1) appendNumber(out, row);
    if (column != 1) {
        out += ';';
        appendNumber(out, column);
    }
    out += 'H';
    return out;
}

// A move along the row from `from` to `to`: CR for column 1, CUF or CUB.
std::string horizontalMove(int from, int to) {
    if (from == to) return {};
    if (to == 1) return "\r";
    if (to > from) return sequenceWithCount(to - from, 'C');  // CUF
    std::string back = sequenceWithCount(from - to, 'D');      // CUB
    std::string fromStart = "\r" + sequenceWithCount(to - 1, 'C');
    return fromStart.size() < back.size() ? fromStart : back;
}

// The shortest bytes that move the cursor to row, column. Relative moves need a
// known position; the vertical ones also a scroll region known to be the whole
// screen, since CUU and CUD stop at its margins.
std::string cursorMove(const TerminalView& view, int row, int column) {
    if (view.row == row && view.column == column) return {};
    std::string best = cursorPosition(row, column);
    if (view.row == 0) return best;
    std::string relative;
    if (view.row == row) {
        relative = horizontalMove(view.column, column);
    } else if (view.scrollRegionSet == false) {
        if (row == view.row + 1 && column == 1 && row <= screenRows) {
            relative = "\r\n";  // inside the region, so LF cannot scroll
        } else {
            relative = row > view.row ? sequenceWithCount(row - view.row, 'B')   // CUD
                                      : sequenceWithCount(view.row - row, 'A');  // CUU
            relative += horizontalMove(view.column, column);
        }
    }
    return !relative.empty() && relative.size() < best.size() ? relative : best;
}

void moveCursor(std::string& out, TerminalView& view, int row, int column) {
    out += cursorMove(view, row, column);
    view.row = row;
    view.column = column;
}

void setAttribute(std::string& out, TerminalView& view, std::uint8_t attribute,
                  const RenderOptions& options) {
    if (view.attribute == attribute) return;
    out += graphicRendition(attribute, options.bright);
    view.attribute = attribute;
}

void appendGlyph(std::string& out, std::uint8_t glyph, const RenderOptions& options) {
    if (options.charset == Charset::Utf8) {
        out += cp437ToUtf8(glyph);
    } else if (glyph == 0) {
        out += ' ';
    } else if (glyph < 0x20 || glyph == 0x7F) {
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

// Byte 0 shows blank too.
bool isBlank(const Cell& cell) { return cell.known && (cell.glyph == ' ' || cell.glyph == 0); }

bool isBlankIn(const Cell& cell, std::uint8_t attribute) { return isBlank(cell) && cell.attribute == attribute; }

bool needsDrawing(const TerminalView& view, const ScreenModel& screen, int index) {
    return screen.cells[index].known && view.cells[index] != screen.cells[index];
}

// The next cell after `index` that needs drawing, or -1.
int nextToDraw(const TerminalView& view, const ScreenModel& screen, int index) {
    for (int next = index + 1; next < cellCount; ++next)
        if (needsDrawing(view, screen, next)) return next;
    return -1;
}

// Where the cursor goes after the cells up to `index`: the next cell to draw, or the
// shown cursor's place; none when nothing follows.
std::optional<std::pair<int, int>> nextStop(const TerminalView& view, const ScreenModel& screen, int index) {
    int next = nextToDraw(view, screen, index);
    if (next >= 0) return std::pair{next / screenColumns + 1, next % screenColumns + 1};
    if (screen.cursorVisible) return std::pair{screen.row, std::min(screen.column, screenColumns)};
    return std::nullopt;
}

std::size_t moveCostFrom(TerminalView view, int row, int column,
                         const std::optional<std::pair<int, int>>& stop) {
    if (!stop) return 0;
    view.row = row;
    view.column = column;
    return cursorMove(view, stop->first, stop->second).size();
}

// The cells between the cursor and `column` on its row, written again as they are
// shown, when that is shorter than a move: they must be known and shown right, in
// the colours in effect.
std::optional<std::string> rewriteUpTo(const TerminalView& view, const ScreenModel& screen, int row, int column,
                                       const RenderOptions& options, std::size_t limit) {
    if (view.row != row || view.column == 0 || view.column >= column || !view.attribute) return std::nullopt;
    std::string out;
    for (int c = view.column; c < column; ++c) {
        int index = cellIndex(row, c);
        const Cell& cell = screen.cells[index];
        if (!cell.known || view.cells[index] != cell || cell.attribute != *view.attribute) return std::nullopt;
        appendGlyph(out, cell.glyph, options);
        if (out.size() >= limit) return std::nullopt;
    }
    return out;
}

void moveOrRewrite(std::string& out, TerminalView& view, const ScreenModel& screen, int row, int column,
                   const RenderOptions& options) {
    std::string move = cursorMove(view, row, column);
    if (move.empty()) return;
    if (auto rewrite = rewriteUpTo(view, screen, row, column, options, move.size())) {
        out += *rewrite;
    } else {
        out += move;
    }
    view.row = row;
    view.column = column;
}

void drawGlyph(std::string& out, TerminalView& view, const ScreenModel& screen, int index,
               const RenderOptions& options) {
    const Cell& wanted = screen.cells[index];
    int row = index / screenColumns + 1;
    int column = index % screenColumns + 1;
    moveOrRewrite(out, view, screen, row, column, options);
    setAttribute(out, view, wanted.attribute, options);
    appendGlyph(out, wanted.glyph, options);
    view.cells[index] = wanted;
    // Autowrap is off: a glyph in column 80 leaves the cursor there, but
    // some terminals still hold a pending wrap, so the next glyph is placed.
    if (column < screenColumns) {
        ++view.column;
    } else {
        view.row = 0;
        view.column = 0;
    }
}

enum class BlankWay { Spaces, EraseCharacters, EraseToEnd, EraseFromStart };

// A run of blanks to draw from `first` to `last` on one row, all known and in one
// attribute; `toEnd` when the cells after it up to column 80 are such blanks too.
// Sends it as spaces, ECH, EL to the end or EL from the start, whichever costs
// least with the cursor moves around it. Returns the last column it covers.
int drawBlankRun(std::string& out, TerminalView& view, const ScreenModel& screen, int row, int first, int last,
                 bool toEnd, const RenderOptions& options) {
    std::uint8_t attribute = screen.cells[cellIndex(row, first)].attribute;
    int count = last - first + 1;
    if (count <= 2 && !toEnd) {
        // No erase is shorter than two spaces.
        for (int column = first; column <= last; ++column) drawGlyph(out, view, screen, cellIndex(row, column), options);
        return last;
    }
    std::string colours = view.attribute == attribute ? "" : graphicRendition(attribute, options.bright);
    auto stop = nextStop(view, screen, cellIndex(row, toEnd ? screenColumns : last));

    struct Choice { BlankWay way; std::size_t cost; };
    std::vector<Choice> choices;
    std::size_t toFirst = cursorMove(view, row, first).size() + colours.size();
    // Spaces end right after the run; in column 80 the cursor's place is lost.
    std::size_t spacesAfter = last < screenColumns ? moveCostFrom(view, row, last + 1, stop) : (stop ? 6 : 0);
    choices.push_back({BlankWay::Spaces, toFirst + static_cast<std::size_t>(count) + spacesAfter});
    std::size_t stayAfter = moveCostFrom(view, row, first, stop);
    choices.push_back({BlankWay::EraseCharacters, toFirst + sequenceWithCount(count, 'X').size() + stayAfter});
    if (toEnd) choices.push_back({BlankWay::EraseToEnd, toFirst + 3 + stayAfter});
    if (first == 1) {
        std::size_t toLast = cursorMove(view, row, last).size() + colours.size();
        choices.push_back({BlankWay::EraseFromStart, toLast + 4 + moveCostFrom(view, row, last, stop)});
    }
    Choice best = *std::min_element(choices.begin(), choices.end(),
                                    [](const Choice& a, const Choice& b) { return a.cost < b.cost; });

    int covered = last;
    switch (best.way) {
        case BlankWay::Spaces:
            for (int column = first; column <= last; ++column) drawGlyph(out, view, screen, cellIndex(row, column), options);
            return last;
        case BlankWay::EraseCharacters:
            moveCursor(out, view, row, first);
            setAttribute(out, view, attribute, options);
            out += sequenceWithCount(count, 'X');  // ECH
            break;
        case BlankWay::EraseToEnd:
            moveCursor(out, view, row, first);
            setAttribute(out, view, attribute, options);
            out += "\x1B[K";  // EL: to the end of the line
            covered = screenColumns;
            break;
        case BlankWay::EraseFromStart:
            moveCursor(out, view, row, last);
            setAttribute(out, view, attribute, options);
            out += "\x1B[1K";  // EL: from the start of the line
            break;
    }
    for (int column = first; column <= covered; ++column)
        view.cells[cellIndex(row, column)] = screen.cells[cellIndex(row, column)];
    return covered;
}

// Every changed cell the model knows, row by row.
void drawChanges(std::string& out, TerminalView& view, const ScreenModel& screen, const RenderOptions& options) {
    for (int row = 1; row <= screenRows; ++row) {
        auto rowStart = static_cast<std::ptrdiff_t>(cellIndex(row, 1));
        if (std::equal(screen.cells.begin() + rowStart, screen.cells.begin() + rowStart + screenColumns,
                       view.cells.begin() + rowStart))
            continue;  // shown as the model has it (or unknown to both)
        for (int column = 1; column <= screenColumns; ++column) {
            int index = cellIndex(row, column);
            if (!needsDrawing(view, screen, index)) continue;
            const Cell& wanted = screen.cells[index];
            if (!isBlank(wanted)) {
                drawGlyph(out, view, screen, index, options);
                continue;
            }
            // The run of blanks in this attribute, and its last cell that needs drawing.
            int end = column;
            int last = column;
            while (end < screenColumns && isBlankIn(screen.cells[cellIndex(row, end + 1)], wanted.attribute)) {
                ++end;
                if (needsDrawing(view, screen, cellIndex(row, end))) last = end;
            }
            column = drawBlankRun(out, view, screen, row, column, last, end == screenColumns, options);
        }
    }
}

// DECSTBM to the print window, then LF at its bottom margin once per scroll:
// SyncTERM/CTerm, xterm, tmux and libvterm all scroll just the region on LF,
// whereas CTerm documents SU as scrolling the whole screen. Terminals fill the
// rows that come in with the colours selected or with their own, so those rows
// count as unknown and the frame erases or draws them like any change.
void scrollWindowRows(std::string& out, TerminalView& view, const ScreenModel& screen,
                      int scrolls, const RenderOptions& options) {
    const Cell& newRow = screen.cells[cellIndex(windowLastRow, screenColumns)];
    setAttribute(out, view, isBlank(newRow) ? newRow.attribute : screen.attribute, options);
    out += "\x1B[1;24r";  // DECSTBM: rows 1-24
    out += "\x1B[24H";    // CUP: DECSTBM has homed the cursor
    out.append(static_cast<std::size_t>(scrolls), '\n');
    out += "\x1B[r";  // DECSTBM: whole screen again; homes the cursor
    view.scrollRegionSet = false;
    view.row = 0;
    view.column = 0;

    const int shift = scrolls * screenColumns;
    const int windowEnd = cellIndex(windowLastRow, screenColumns) + 1;
    std::copy(view.cells.begin() + shift, view.cells.begin() + windowEnd, view.cells.begin());
    std::fill(view.cells.begin() + (windowEnd - shift), view.cells.begin() + windowEnd,
              Cell{' ', *view.attribute, false});
}

// For a whole-screen erase: the attribute most of the model's blanks have, and the
// number of cells left to draw after it (the least such a frame costs). Empty when
// the model does not know every cell.
struct EraseChoice {
    std::uint8_t attribute;
    std::size_t cellsToDraw;
};

std::optional<EraseChoice> wholeScreenErase(const ScreenModel& screen) {
    std::array<int, 256> counts{};
    for (const Cell& cell : screen.cells) {
        if (!cell.known) return std::nullopt;
        if (isBlank(cell)) ++counts[cell.attribute];
    }
    auto most = std::max_element(counts.begin(), counts.end());
    return EraseChoice{static_cast<std::uint8_t>(most - counts.begin()), static_cast<std::size_t>(cellCount - *most)};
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

void setCursorShape(std::string& out, TerminalView& view, CursorShape shape) {
    CursorShape current = view.shape.value_or(CursorShape::Normal);
    if (current == shape) return;
    out += "\x1B[";
    appendNumber(out, cursorStyle(shape));
    out += " q";  // DECSCUSR
    view.shape = shape;
}

void placeCursor(std::string& out, TerminalView& view, const ScreenModel& screen, const RenderOptions& options) {
    moveOrRewrite(out, view, screen, screen.row, std::min(screen.column, screenColumns), options);
}

}  // namespace

std::string graphicRendition(std::uint8_t attribute, BrightColors bright) {
    std::string out = "\x1B[0";
    if (attribute & 0x80) out += ";5";  // blink
    out += ";4";
    appendNumber(out, ansiColor[(attribute >> 4) & 0x07]);
    int foreground = attribute & 0x0F;
    int color = ansiColor[foreground & 0x07];
    if (foreground < 8) {
        out += ";3";
        appendNumber(out, color);
    } else if (bright == BrightColors::AixtermSgr) {
        out += ";9";
        appendNumber(out, color);
    } else {
        out += ";3";
        appendNumber(out, color);
        out += ";1";
    }
    out += 'm';
    return out;
}

std::string renderFrame(TerminalView& view, const ScreenModel& screen, int scrolls,
                        const RenderOptions& options) {
    // After a whole window of scrolls every row is new; more change nothing.
    scrolls = std::clamp(scrolls, 0, windowLastRow);

    TerminalView changed = view;
    std::string out;
    if (scrolls > 0) scrollWindowRows(out, changed, screen, scrolls, options);
    drawChanges(out, changed, screen, options);

    // A model that knows every cell may be cheaper as one erase and the cells on top:
    // a clear and the screen drawn after it.
    auto erase = wholeScreenErase(screen);
    if (erase && erase->cellsToDraw < out.size()) {
        TerminalView erased = view;
        std::string bytes;
        setAttribute(bytes, erased, erase->attribute, options);
        bytes += "\x1B[2J";  // ED: the whole screen; ANSI.SYS-style terminals home the cursor
        erased.cells.fill(Cell{' ', erase->attribute, true});
        erased.row = 0;
        erased.column = 0;
        if (erased.scrollRegionSet != false) {
            // DECSTBM: the whole screen, so that the rows below can be reached by
            // relative moves. After it the cursor is home: CTerm's ED homes it, and
            // DECSTBM does on the others.
            bytes += "\x1B[r";
            erased.scrollRegionSet = false;
            erased.row = 1;
            erased.column = 1;
        }
        drawChanges(bytes, erased, screen, options);
        if (bytes.size() < out.size()) {
            out = std::move(bytes);
            changed = erased;
        }
    }
    view = changed;

    const TerminalFeatures& features = options.features;
    if (screen.cursorVisible) {
        placeCursor(out, view, screen, options);
        if (features.cursorShape) setCursorShape(out, view, screen.cursorShape);
        if (!view.cursorVisible && features.privateModes) {
            out += "\x1B[?25h";  // DECTCEM: show
            view.cursorVisible = true;
        }
    } else if (view.cursorVisible && features.privateModes) {
        out += "\x1B[?25l";  // DECTCEM: hide
        view.cursorVisible = false;
    }
    return out;
}

std::string startSequence(TerminalView& view, const RenderOptions& options) {
    if (!options.features.privateModes) return {};
    view.cursorVisible = false;
    return "\x1B[?7l"     // DECAWM off: SyncTERM would scroll on writing the last cell
           "\x1B[?25l";  // DECTCEM: hide
}

std::string endSequence(TerminalView& view, std::optional<std::pair<int, int>> cursor,
                        const RenderOptions& options) {
    const TerminalFeatures& features = options.features;
    std::string out;
    if (features.scrollRegion && view.scrollRegionSet != false) {
        out += "\x1B[r";  // DECSTBM: whole screen; homes the cursor
        view.scrollRegionSet = false;
        view.row = 0;
        view.column = 0;
    }
    out += "\x1B[0m";  // SGR: the terminal's own colours for what runs next
    view.attribute.reset();
    if (cursor && cursor->first <= features.rows) moveCursor(out, view, cursor->first, cursor->second);
    if (features.privateModes) out += "\x1B[?7h";  // DECAWM on
    if (features.cursorShape) setCursorShape(out, view, CursorShape::Normal);
    if (features.privateModes && !view.cursorVisible) out += "\x1B[?25h";  // DECTCEM: show
    view.cursorVisible = true;
    return out;
}

}  // namespace qgate
