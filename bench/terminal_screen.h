// The caller's screen as libvterm draws it from the door's output, for benches that
// must know when a screen is all there, whatever bytes the door chose to draw it with.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tests/support/vterm_screen.h"

namespace qgate::bench {

inline constexpr int terminalRows = 25;
inline constexpr int terminalColumns = 80;

struct ScreenCell {
    char32_t character = U' ';
    int foreground = 7;  // palette index 0-15, bold shown bright
    int background = 0;
    bool operator==(const ScreenCell&) const = default;
};

using ScreenImage = std::array<std::array<ScreenCell, terminalColumns>, terminalRows>;

// How the terminal takes the bytes: UTF-8, or each byte of 128 and up as a glyph of its own
// (code page 437 on the wire, shown as a private code point; bold shows bright there).
enum class WireCharset { Utf8, RawBytes };

class TerminalScreen {
  public:
    explicit TerminalScreen(WireCharset charset);

    void feed(std::string_view bytes);
    ScreenCell cell(int row, int column) const;  // both from 1
    ScreenImage image() const;
    // The characters of a row as plain text; private code points as '#'.
    std::string rowText(int row) const;

  private:
    bool rawBytes_;
    support::VtermScreen vterm_{terminalRows, terminalColumns};
};

// Cells left out of a comparison: what changes from run to run (the time) or frame to frame.
struct ScreenMask {
    std::array<std::array<bool, terminalColumns>, terminalRows> anyGlyph{};    // any character but a blank
    std::array<std::array<bool, terminalColumns>, terminalRows> colourFree{};  // the colours are not compared
};

// Equal as a caller sees it: the same characters, the same background everywhere and the
// same foreground wherever a character shows.
bool looksAlike(const ScreenImage& shown, const ScreenImage& expected, const ScreenMask& mask);

}  // namespace qgate::bench
