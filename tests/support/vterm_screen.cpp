/*
 * Turns program output into a screen that can be queried. Bytes passed to feed go through
 * libvterm, converted first in raw mode, and libvterm updates its cells and cursor. During that
 * write it calls back into this object with terminal replies and cursor properties. Replies
 * collect until takeAnswers, even across a resize or a change of input mode, while cells are read
 * from libvterm on demand.
 */
#include "tests/support/vterm_screen.h"

#include "console/terminal/cp437.h"

namespace qgate::support {

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &VtermScreen::onOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    // Static because libvterm keeps the pointer rather than a copy; the slots are positional, and
    // the fourth is the property callback.
    static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, &VtermScreen::onTermProp,
                                                   nullptr, nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    state_ = vterm_obtain_state(vterm_);
    // Comes last, since it needs both handles and may already report properties through the
    // callbacks.
    reset();
}

VtermScreen::~VtermScreen() { vterm_free(vterm_); }

// Applies the bold setting again after the hard reset, so resize and setInput keep the caller's
// choice.
void VtermScreen::reset() {
    vterm_screen_reset(screen_, 1);
    vterm_state_set_bold_highbright(state_, boldHighBright_ ? 1 : 0);
}

void VtermScreen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows_, columns_);
    reset();
}

void VtermScreen::setInput(VtermInput input) {
    input_ = input;
    // RawBytes also runs libvterm in UTF-8, because feed hands it converted text.
    vterm_set_utf8(vterm_, input_ == VtermInput::Latin1 ? 0 : 1);
    reset();
}

void VtermScreen::setBoldHighBright(bool on) {
    boldHighBright_ = on;
    vterm_state_set_bold_highbright(state_, on ? 1 : 0);
}

void VtermScreen::onOutput(const char* bytes, std::size_t length, void* self) {
    static_cast<VtermScreen*>(self)->answers_.append(bytes, length);
}

int VtermScreen::onTermProp(VTermProp property, VTermValue* value, void* self) {
    auto* screen = static_cast<VtermScreen*>(self);
    if (property == VTERM_PROP_CURSORVISIBLE) screen->cursorVisible_ = value->boolean != 0;
    if (property == VTERM_PROP_CURSORSHAPE) screen->cursorShape_ = value->number;
    // Nonzero accepts the change; on 0 libvterm would not store the property.
    return 1;
}

void VtermScreen::feed(std::string_view bytes) {
    if (input_ != VtermInput::RawBytes) {
        if (!bytes.empty()) vterm_input_write(vterm_, bytes.data(), bytes.size());
        return;
    }
    std::string converted;
    converted.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        // ASCII, escape sequences included, passes unchanged. Byte 0xB0 becomes U+E0B0, sent as EE
        // 82 B0.
        if (value < 0x80)
            converted += byte;
        else
            appendUtf8(converted, rawByteBase + value);
    }
    if (!converted.empty()) vterm_input_write(vterm_, converted.data(), converted.size());
}

std::string VtermScreen::takeAnswers() {
    std::string answers = std::move(answers_);
    answers_.clear();
    return answers;
}

int VtermScreen::paletteIndex(VTermColor color) const {
    if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
    // An RGB colour gets the first palette entry with equal components.
    for (int index = 0; index < 16; ++index) {
        VTermColor entry{};
        vterm_state_get_palette_color(state_, index, &entry);
        if (entry.rgb.red == color.rgb.red && entry.rgb.green == color.rgb.green && entry.rgb.blue == color.rgb.blue)
            return index;
    }
    return -1;
}

VtermCell VtermScreen::cell(int row, int column) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
    VtermCell result;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) result.characters += raw.chars[i];
    result.defaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&raw.fg);
    result.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
    // The default flag is tested first, so an unset foreground and an explicit colour 7 differ
    // only in that flag.
    result.foreground = result.defaultForeground ? 7 : paletteIndex(raw.fg);
    result.background = result.defaultBackground ? 0 : paletteIndex(raw.bg);
    result.bold = raw.attrs.bold != 0;
    result.blink = raw.attrs.blink != 0;
    result.reverse = raw.attrs.reverse != 0;
    return result;
}

VtermCursor VtermScreen::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(state_, &position);
    return VtermCursor{position.row + 1, position.col + 1};
}

}  // namespace qgate::support
