// libvterm as a caller's terminal, for the tests and the benches: fed the bytes a
// program writes, it keeps the screen's cells with their colours, the cursor, and
// the answers the terminal sends back to the program's queries (CPR, DA, DSR).
// The one place that talks to libvterm; the harnesses read a screen through it.
//
//     VtermScreen screen(25, 80);
//     screen.setInput(VtermInput::RawBytes);   // before the first feed
//     screen.feed(bytes);
//     screen.cell(row, column).foreground;     // rows and columns from 1
//     screen.takeAnswers();                    // what it answered since the last call
//
// Not copyable: libvterm calls back into it.
#pragma once

#include <string>
#include <string_view>

#include <vterm.h>

namespace qgate::support {

// How the terminal reads the bytes: UTF-8; eight-bit Latin-1 with C1 controls; or
// UTF-8 with each byte of 128 and up taken as a glyph of its own (shown as the
// private code point U+E000 plus the byte), as a terminal reading CP437 does.
enum class VtermInput { Utf8, Latin1, RawBytes };

inline constexpr char32_t rawByteBase = 0xE000;  // U+E080 to U+E0FF stand for bytes 128-255

// A cell as libvterm holds it. Colours are palette indexes 0-15 as the bytes set
// them, with no brightening for bold; a colour never set is the terminal's default,
// given as 7 (foreground) or 0 (background) with its flag set; -1 for a colour
// outside the palette.
struct VtermCell {
    std::u32string characters;  // empty for a cell never written
    int foreground = 7;
    int background = 0;
    bool defaultForeground = true;
    bool defaultBackground = true;
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    char32_t character() const { return characters.empty() ? U' ' : characters[0]; }
};

struct VtermCursor {
    int row = 1;
    int column = 1;
};

class VtermScreen {
  public:
    VtermScreen(int rows, int columns);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    // Each clears the screen: libvterm takes the size and the encoding at its reset.
    void resize(int rows, int columns);
    void setInput(VtermInput input);
    // SGR 1 shown in the bright colours, as on ANSI-BBS terminals.
    void setBoldHighBright(bool on);

    void feed(std::string_view bytes);
    // A reply of the caller's own, after what libvterm has answered so far.
    void answer(std::string_view reply) { answers_ += reply; }
    // What the terminal answered since the last call, in the order it sent it.
    std::string takeAnswers();

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    VtermCell cell(int row, int column) const;  // both from 1, on the screen
    VtermCursor cursor() const;
    bool cursorVisible() const { return cursorVisible_; }  // DECTCEM
    // libvterm's VTERM_PROP_CURSORSHAPE: block, underline or bar (DECSCUSR).
    int cursorShape() const { return cursorShape_; }

  private:
    static void onOutput(const char* bytes, std::size_t length, void* self);
    static int onTermProp(VTermProp property, VTermValue* value, void* self);
    void reset();
    int paletteIndex(VTermColor color) const;

    int rows_;
    int columns_;
    VtermInput input_ = VtermInput::Utf8;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    std::string answers_;
    bool cursorVisible_ = true;
    int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool boldHighBright_ = false;
};

}  // namespace qgate::support
