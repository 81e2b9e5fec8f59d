#include "console/renderer.h"

#include <algorithm>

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

// CUP, with the parameters that default to 1 left out.
void appendCursorPosition(std::string& out, int row, int column) {
    out += "\x1B[";
    if (row != 1 || column != 1) appendNumber(out, row);
    if (column != 1) {
        out += ';';
        appendNumber(out, column);
    }
    out += 'H';
}

void moveCursor(std::string& out, TerminalView& view, int row, int column) {
    if (view.row == row && view.column == column) return;
    appendCursorPosition(out, row, column);
    view.row = row;
    view.column = column;
}

void setAttribute(std::string& out, TerminalView& view, std::uint8_t attribute,
                  const RenderOptions& options) {
    if (view.attribute == attribute) return;
    out += graphicRendition(attribute, options.bright);
    view.attribute = attribute;
}

void appendGlyph(std::string& out, std::uint8_t glyph, Charset charset) {
    if (charset == Charset::Utf8) {
        out += cp437ToUtf8(glyph);
    } else if (glyph < 0x20) {
        out += static_cast<char>(lookalike[glyph]);
    } else if (glyph == 0x7F) {
        out += static_cast<char>(houseLookalike);
    } else {
        out += static_cast<char>(glyph);
    }
}

// DECSTBM to the print window, then LF at its bottom margin once per scroll:
// SyncTERM/CTerm, xterm, tmux and libvterm all scroll just the region on LF,
// whereas CTerm documents SU as scrolling the whole screen. The blank rows come
// in the colours in effect, so those are set to the model's first.
void scrollWindowRows(std::string& out, TerminalView& view, const ScreenModel& screen,
                      int scrolls, const RenderOptions& options) {
    setAttribute(out, view, screen.attribute, options);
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
              Cell{' ', screen.attribute, true});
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

void placeCursor(std::string& out, TerminalView& view, const ScreenModel& screen) {
    moveCursor(out, view, screen.row, std::min(screen.column, screenColumns));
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
    std::string out;
    // After a whole window of scrolls every row is new; more change nothing.
    scrolls = std::clamp(scrolls, 0, windowLastRow);
    if (scrolls > 0) scrollWindowRows(out, view, screen, scrolls, options);

    for (int index = 0; index < cellCount; ++index) {
        const Cell& wanted = screen.cells[index];
        Cell& shown = view.cells[index];
        if (!wanted.known || shown == wanted) continue;
        int row = index / screenColumns + 1;
        int column = index % screenColumns + 1;
        moveCursor(out, view, row, column);
        setAttribute(out, view, wanted.attribute, options);
        appendGlyph(out, wanted.glyph, options.charset);
        shown = wanted;
        // Autowrap is off: a glyph in column 80 leaves the cursor there, but
        // some terminals still hold a pending wrap, so the next glyph is placed.
        if (column < screenColumns) {
            ++view.column;
        } else {
            view.row = 0;
            view.column = 0;
        }
    }

    if (screen.cursorVisible) {
        placeCursor(out, view, screen);
        setCursorShape(out, view, screen.cursorShape);
        if (!view.cursorVisible) {
            out += "\x1B[?25h";  // DECTCEM: show
            view.cursorVisible = true;
        }
    } else if (view.cursorVisible) {
        out += "\x1B[?25l";  // DECTCEM: hide
        view.cursorVisible = false;
    }
    return out;
}

std::string startSequence(TerminalView& view) {
    view.cursorVisible = false;
    return "\x1B[?7l"     // DECAWM off: SyncTERM would scroll on writing the last cell
           "\x1B[?25l";  // DECTCEM: hide
}

std::string endSequence(TerminalView& view, const ScreenModel& screen) {
    std::string out;
    if (view.scrollRegionSet != false) {
        out += "\x1B[r";  // DECSTBM: whole screen; homes the cursor
        view.scrollRegionSet = false;
        view.row = 0;
        view.column = 0;
    }
    out += "\x1B[0m";  // SGR: the terminal's own colours for what runs next
    view.attribute.reset();
    placeCursor(out, view, screen);
    out += "\x1B[?7h";  // DECAWM on
    setCursorShape(out, view, CursorShape::Normal);
    out += "\x1B[?25h";  // DECTCEM: show
    view.cursorVisible = true;
    return out;
}

}  // namespace qgate
