#include "bench/terminal_screen.h"

#include <vterm.h>

namespace qgate::bench {

namespace {

constexpr char32_t rawByteBase = 0xE000;  // private use area: U+E080 to U+E0FF stand for bytes 128-255

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

TerminalScreen::TerminalScreen(WireCharset charset) : rawBytes_(charset == WireCharset::RawBytes) {
    vterm_ = vterm_new(terminalRows, terminalColumns);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
    state_ = vterm_obtain_state(vterm_);
    // ANSI-BBS terminals show bold as bright, and the door's CP437 mode draws bright so.
    vterm_state_set_bold_highbright(state_, rawBytes_ ? 1 : 0);
}

TerminalScreen::~TerminalScreen() { vterm_free(vterm_); }

void TerminalScreen::feed(std::string_view bytes) {
    if (!rawBytes_) {
        if (!bytes.empty()) vterm_input_write(vterm_, bytes.data(), bytes.size());
        return;
    }
    std::string converted;
    converted.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        if (value < 0x80)
            converted += byte;
        else
            appendUtf8(converted, rawByteBase + value);
    }
    if (!converted.empty()) vterm_input_write(vterm_, converted.data(), converted.size());
}

ScreenCell TerminalScreen::cell(int row, int column) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
    ScreenCell result;
    result.character = raw.chars[0] == 0 ? U' ' : raw.chars[0];
    auto paletteIndex = [&](VTermColor color) {
        if (VTERM_COLOR_IS_INDEXED(&color)) return static_cast<int>(color.indexed.idx);
        for (int index = 0; index < 16; ++index) {
            VTermColor entry{};
            vterm_state_get_palette_color(state_, index, &entry);
            if (entry.rgb.red == color.rgb.red && entry.rgb.green == color.rgb.green &&
                entry.rgb.blue == color.rgb.blue)
                return index;
        }
        return -1;
    };
    bool bold = raw.attrs.bold != 0;
    result.foreground = VTERM_COLOR_IS_DEFAULT_FG(&raw.fg) ? 7 : paletteIndex(raw.fg);
    if (rawBytes_ && bold && result.foreground >= 0 && result.foreground < 8) result.foreground += 8;
    result.background = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg) ? 0 : paletteIndex(raw.bg);
    if (raw.attrs.reverse) std::swap(result.foreground, result.background);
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
        text += character < 0x80 ? static_cast<char>(character) : '#';
    }
    return text;
}

bool looksAlike(const ScreenImage& shown, const ScreenImage& expected, const ScreenMask& mask) {
    for (int row = 0; row < terminalRows; ++row) {
        for (int column = 0; column < terminalColumns; ++column) {
            const ScreenCell& have = shown[row][column];
            const ScreenCell& want = expected[row][column];
            if (mask.anyGlyph[row][column] ? have.character == U' ' : have.character != want.character) return false;
            if (mask.colourFree[row][column]) continue;
            if (have.background != want.background) return false;
            if (want.character != U' ' && have.foreground != want.foreground) return false;
        }
    }
    return true;
}

}  // namespace qgate::bench
