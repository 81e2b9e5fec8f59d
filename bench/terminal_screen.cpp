/*
 * Draws the door's output on a libvterm terminal and reads it back as characters and colours to
 * compare with an expected picture. Bytes go in through feed, and cell then reads what they have
 * drawn so far; image and rowText are built on it.
 */
#include "bench/terminal_screen.h"

namespace qgate::bench {

TerminalScreen::TerminalScreen(WireCharset charset) : rawBytes_(charset == WireCharset::RawBytes) {
    vterm_.setInput(rawBytes_ ? support::VtermInput::RawBytes : support::VtermInput::Utf8);
    // ANSI-BBS terminals show bold as bright, and the door's CP437 mode draws bright so.
    vterm_.setBoldHighBright(rawBytes_);
}

void TerminalScreen::feed(std::string_view bytes) { vterm_.feed(bytes); }

ScreenCell TerminalScreen::cell(int row, int column) const {
    support::VtermCell raw = vterm_.cell(row, column);
    ScreenCell result;
    result.character = raw.character();
    result.foreground = raw.foreground;
    // Bold red 1 becomes 9; a colour outside 0 to 7, negative ones included, stays as it is.
    if (rawBytes_ && raw.bold && result.foreground >= 0 && result.foreground < 8) result.foreground += 8;
    result.background = raw.background;
    // Comes after the brightening, so bold reversed 7 on 0 reads as 0 on 15.
    if (raw.reverse) std::swap(result.foreground, result.background);
    return result;
}

ScreenImage TerminalScreen::image() const {
    ScreenImage result;
    for (int row = 1; row <= terminalRows; ++row)
        for (int column = 1; column <= terminalColumns; ++column) result[row - 1][column - 1] = cell(row, column);
    return result;
}

std::string TerminalScreen::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= terminalColumns; ++column) {
        char32_t character = cell(row, column).character;
        // One byte a cell, so column 5 is at index 4 of the text.
        text += character < 0x80 ? static_cast<char>(character) : '#';
    }
    return text;
}

bool looksAlike(const ScreenImage& shown, const ScreenImage& expected, const ScreenMask& mask) {
    for (int row = 0; row < terminalRows; ++row) {
        for (int column = 0; column < terminalColumns; ++column) {
            const ScreenCell& have = shown[row][column];
            const ScreenCell& want = expected[row][column];
            // Under anyGlyph the expected character is not looked at: a shown blank is the one
            // thing that fails.
            if (mask.anyGlyph[row][column] ? have.character == U' ' : have.character != want.character) return false;
            if (mask.colourFree[row][column]) continue;
            if (have.background != want.background) return false;
            if (want.character != U' ' && have.foreground != want.foreground) return false;
        }
    }
    return true;
}

}  // namespace qgate::bench
