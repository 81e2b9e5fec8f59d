/*
 * Checks that the bytes sent for a screen model make a terminal look like that model, and that few
 * bytes are spent on it. A test draws into a ScreenModel, renderFrame turns the difference from
 * the TerminalView and DrawingModes left by earlier frames into bytes, and a terminal emulator
 * reads them: the strict one written here, libvterm, or the ANSI.SYS model. Comparison functions
 * then return a text that is empty when the cells agree. The view and modes stand for the
 * terminal's state, so the start sequence and the frames have to reach the emulator whole and in
 * the order they were made.
 */
#include "console/output/renderer.h"

#include <gtest/gtest.h>
#include "tests/support/vterm_screen.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/output/screen_model.h"
#include "console/terminal/cp437.h"
#include "tests/support/ansi_sys_terminal.h"

namespace qgate {
namespace {

// A small terminal for checking the effect of a frame: CUP, the relative moves
// (CUU, CUD, CUF, CUB, CR), SGR, DECSTBM, LF in the scroll region, ED, EL, ECH,
// REP, DECAWM, DECTCEM, DECSCUSR and glyphs in one charset into an 80x25 array.
// REP repeats only a glyph right before it, as in CTerm, which forgets the glyph
// at any control sequence or control byte. Its
// erases and scrolls blank cells in the colours selected (back-colour erase).
// ED homes the cursor, as ANSI.SYS and CTerm do. Anything else it meets is a
// fault: an unknown or broken sequence, a control byte other than CR and LF, a
// C1 code point in UTF-8, an SGR of the other bright style, a glyph in column
// 80 while autowrap is on, or a move beyond the screen.
struct ShownCell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;
    bool painted = false;  // written by the frames, not there from the start
};

// Turns an ANSI colour number into the PC one by swapping the bits for red and blue: ANSI 1 (red)
// is PC 4, ANSI 3 (yellow) is PC 6, while 0, 2, 5 and 7 stay. The swap is its own inverse. The
// argument indexes the table unchecked, so callers pass 0 to 7 and deal with brightness apart.
int pcColor(int ansi) {
    static constexpr int fromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return fromAnsi[ansi];
}

// Position, colours, modes and the glyph REP may repeat last from one feed() to the next, but a
// control sequence or a UTF-8 glyph has to arrive whole in one call, since a cut one is a fault.
// Faults are collected rather than thrown, and differences() adds them to its report, so a test
// that expects an empty report also expects no fault.
class TestTerminal {
  public:
    explicit TestTerminal(RenderOptions options) : options_(options) {}

    // Reached through cellIndex with rows and columns counted from 1, as the control sequences
    // count them.
    std::array<ShownCell, cellCount> cells{};
    int row = 1;
    int column = 1;
    bool autowrap = true;
    bool cursorVisible = true;
    // Empty until a DECSCUSR arrives, so that a shape never sent can be told from shape 0.
    std::optional<int> cursorStyle;
    // The scroll region, both margins included. A line feed scrolls just when the cursor is on
    // `bottom`; rows outside the region keep their place.
    int top = 1;
    int bottom = screenRows;
    int scrolls = 0;  // line feeds at the bottom margin
    // Rows that scroll in take the terminal's own colours, not the ones selected.
    bool scrollFillsInDefaultColours = false;
    std::vector<std::string> faults;

    ShownCell& at(int r, int c) { return cells[cellIndex(r, c)]; }

    // Reads one item at a time: a control sequence, a line feed, a carriage return, a prefixed
    // pair, or a glyph. The helpers return the index after what they used, so the loop moves on
    // even after a broken item.
    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            auto byte = static_cast<std::uint8_t>(bytes[i]);
            // REP may repeat a glyph that stands right before it. So a byte other than ESC forgets
            // the last glyph before it is handled, and drawing sets it anew. ESC keeps it until
            // its sequence has run, which lets REP read it, and then it is forgotten too: after
            // "x", ESC[3b draws three more, and a second ESC[3b is a fault.
            if (byte != 0x1B) lastGlyph_.reset();
            if (byte == 0x1B) {
                i = controlSequence(bytes, i);
                lastGlyph_.reset();
            } else if (byte == '\n') {
                lineFeed();
                ++i;
            } else if (byte == '\r') {
                column = 1;
                ++i;
            } else if (byte == 0 && options_.controlGlyphs == ControlGlyphs::NulPrefix && i + 1 < bytes.size()) {
                // Drawn with glyph() and not glyphDrawn(), so a REP after such a pair is a fault.
                // A NUL that ends the input has no partner byte and falls to the control byte
                // fault below.
                glyph(static_cast<std::uint8_t>(bytes[i + 1]));  // CTerm in DoorWay: the byte after NUL literally
                i += 2;
            } else if (byte < 0x20 || byte == 0x7F) {
                fault("control byte " + std::to_string(byte));
                ++i;
            } else if (options_.charset == Charset::Cp437) {
                // Here the byte is 0x20 to 0x7E or 0x80 and above, where a CP437 byte is its own
                // glyph. The range 0x80 to 0x9F holds letters in this charset, so the C1 check
                // belongs to UTF-8 alone.
                glyphDrawn(byte);
                ++i;
            } else {
                i = utf8Glyph(bytes, i);
            }
        }
    }

  private:
    RenderOptions options_;
    int foreground_ = 7;
    int background_ = 0;
    bool blink_ = false;
    bool bold_ = false;
    bool brightForeground_ = false;
    std::optional<std::uint8_t> lastGlyph_;  // for REP

    void fault(std::string text) { faults.push_back(std::move(text)); }

    // Packs the state as a PC attribute: blink in bit 7, background in bits 4 to 6, foreground in
    // bits 0 to 3. Bold and a bright foreground add 8 once, even if both are set. Blink,
    // background 1, foreground 6 and bold give 0x80 + 0x10 + 0x0E = 0x9E.
    std::uint8_t attribute() const {
        int intensity = (bold_ || brightForeground_) ? 8 : 0;
        return static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | (background_ << 4) | (foreground_ + intensity));
    }

    // Writes at the cursor and moves right, except in column 80, where the cursor stays and a
    // further glyph would overwrite the cell. Terminals differ in when they wrap with autowrap on,
    // so a glyph there counts as a fault unless DECAWM is off.
    void glyph(std::uint8_t byte) {
        at(row, column) = ShownCell{byte, attribute(), true};
        if (column < screenColumns)
            ++column;
        else if (autowrap)
            fault("glyph in column 80 with autowrap on");
    }

    // Sets the glyph REP may repeat after the bytes that drew it.
    void glyphDrawn(std::uint8_t byte) {
        glyph(byte);
        lastGlyph_ = byte;
    }

    // Decodes one glyph and maps it back to its CP437 byte, so the cells compare directly with the
    // model's. The lead byte gives the length and the first bits, and each further byte adds six:
    // E2 95 94 gives 2, then 0x95, then 0x2554, the corner that CP437 has at 0xC9.
    std::size_t utf8Glyph(std::string_view bytes, std::size_t i) {
        auto lead = static_cast<std::uint8_t>(bytes[i]);
        int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        char32_t codePoint = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k < length; ++k) {
            // The byte that fails to continue the glyph is not consumed. The next pass of feed()
            // reads it afresh, as it may begin something of its own, such as an ESC.
            if (i + k >= bytes.size() || (static_cast<std::uint8_t>(bytes[i + k]) & 0xC0) != 0x80) {
                fault("broken UTF-8");
                return i + k;
            }
            codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(bytes[i + k]) & 0x3F);
        }
        // Tested before the table lookup so that a C1 code point is reported as a control. A
        // terminal may act on one even when it comes encoded as two UTF-8 bytes.
        if (codePoint >= 0x80 && codePoint <= 0x9F) {
            fault("C1 control");
        } else if (auto byte = unicodeToCp437(codePoint)) {
            glyphDrawn(*byte);
        } else {
            fault("code point outside code page 437");
        }
        return i + length;
    }

    // An erased cell is marked as painted, just like a drawn one. An erase that spills onto a cell
    // the model does not know is therefore noticed by differences().
    ShownCell blank() const { return ShownCell{' ', attribute(), true}; }

    // Blanks the cells from the first to the last in index order, both included. One call covers
    // part of a row, or the whole screen when given 1,1 and 25,80.
    void erase(int fromRow, int fromColumn, int toRow, int toColumn) {
        for (int index = cellIndex(fromRow, fromColumn); index <= cellIndex(toRow, toColumn); ++index)
            cells[index] = blank();
    }

    // Used for the relative moves. A move past an edge leaves the cursor where it was and is a
    // fault, because a real terminal would stop at the edge and hide the wrong count.
    void moveTo(int newRow, int newColumn) {
        if (newRow < 1 || newRow > screenRows || newColumn < 1 || newColumn > screenColumns) {
            fault("move outside the screen");
            return;
        }
        row = newRow;
        column = newColumn;
    }

    // Keeps the column, as a bare LF does. On the bottom margin the region moves up a row and the
    // cursor stays on that row; elsewhere the cursor goes down. With the region set to 1 to 24, a
    // line feed on row 25 does nothing, which keeps a status line still.
    void lineFeed() {
        if (row == bottom) {
            ++scrolls;
            // From the top down, so that a row is copied upwards before the one below overwrites
            // it.
            for (int r = top; r < bottom; ++r)
                for (int c = 1; c <= screenColumns; ++c) at(r, c) = at(r + 1, c);
            for (int c = 1; c <= screenColumns; ++c)
                at(bottom, c) = scrollFillsInDefaultColours ? ShownCell{' ', 0x07, true} : blank();
        } else if (row < screenRows) {
            ++row;
        }
    }

    // Splits ESC [ into parameter bytes (0x30 to 0x3F), intermediate bytes (0x20 to 0x2F) and one
    // final byte (0x40 to 0x7E), the order that control sequences have. If the final byte is
    // missing or out of range, nothing is acted on and reading goes on at the byte that did not
    // fit.
    std::size_t controlSequence(std::string_view bytes, std::size_t i) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            fault("ESC without CSI");
            return i + 1;
        }
        std::size_t k = i + 2;
        std::string parameters, intermediates;
        while (k < bytes.size() && bytes[k] >= 0x30 && bytes[k] <= 0x3F) parameters += bytes[k++];
        while (k < bytes.size() && bytes[k] >= 0x20 && bytes[k] <= 0x2F) intermediates += bytes[k++];
        if (k >= bytes.size() || bytes[k] < 0x40 || bytes[k] > 0x7E) {
            fault("broken control sequence");
            return k;
        }
        dispatch(parameters, intermediates, bytes[k]);
        return k + 1;
    }

    // Parameters as numbers; -1 for one left empty.
    static std::vector<int> numbers(std::string_view text) {
        // An empty text gives no values at all, while separators give one value more than their
        // number: "1;24" gives 1 and 24, and ";5" gives -1 and 5. That lets callers tell a bare
        // sequence from one with an empty first parameter.
        std::vector<int> values;
        if (text.empty()) return values;
        int value = -1;
        for (char c : text) {
            if (c == ';') {
                values.push_back(value);
                value = -1;
            } else {
                // The first digit replaces the -1 that marks an empty parameter; later digits
                // shift what is there. For "24" the value goes -1, 2, 24.
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            }
        }
        values.push_back(value);
        return values;
    }

    // Missing, empty and 0 all give the fallback, as terminals treat 0 for counts and positions.
    // Sequences where 0 has a meaning of its own, such as EL and SGR, read the values directly
    // instead.
    static int parameter(const std::vector<int>& values, std::size_t n, int fallback) {
        return n < values.size() && values[n] > 0 ? values[n] : fallback;
    }

    // Acts on one complete sequence. A leading '?' is cut off and kept as a flag, so that `?25h`
    // and `25h` are not taken for each other, and every branch also checks the intermediates.
    // Whatever matches no branch is a fault, which is how a sequence the frames ought not to send
    // comes to light.
    void dispatch(std::string parameters, const std::string& intermediates, char final) {
        bool isPrivate = !parameters.empty() && parameters[0] == '?';
        if (isPrivate) parameters.erase(0, 1);
        auto values = numbers(parameters);
        if (!isPrivate && intermediates.empty() && final == 'H') {  // CUP
            // Absent parameters mean 1, which is why the frames can write ESC[H for home and
            // ESC[7H for the start of row 7.
            row = parameter(values, 0, 1);
            column = parameter(values, 1, 1);
            if (row > screenRows || column > screenColumns) fault("CUP outside the screen");
        } else if (!isPrivate && intermediates.empty() && (final == 'A' || final == 'B')) {  // CUU, CUD
            int count = parameter(values, 0, 1);
            moveTo(final == 'A' ? row - count : row + count, column);
        } else if (!isPrivate && intermediates.empty() && (final == 'C' || final == 'D')) {  // CUF, CUB
            int count = parameter(values, 0, 1);
            moveTo(row, final == 'D' ? column - count : column + count);
        } else if (!isPrivate && intermediates.empty() && final == 'J') {  // ED
            int mode = values.empty() ? 0 : values[0];
            // Erasing the whole screen is the one form accepted. A bare ESC[J counts as mode 0 and
            // is a fault like the other modes.
            if (mode == 2) {
                erase(1, 1, screenRows, screenColumns);
                row = column = 1;
            } else {
                fault("ED other than 2");
            }
        } else if (!isPrivate && intermediates.empty() && final == 'K') {  // EL
            // An absent or empty parameter means 0, to the end of the row. Modes 0 and 1 both
            // include the cursor's own cell, and in no mode does the cursor move.
            int mode = values.empty() || values[0] < 0 ? 0 : values[0];
            if (mode == 0) erase(row, column, row, screenColumns);
            if (mode == 1) erase(row, 1, row, column);
            if (mode == 2) erase(row, 1, row, screenColumns);
            if (mode > 2) fault("EL " + std::to_string(mode));
        } else if (!isPrivate && intermediates.empty() && final == 'X') {  // ECH
            int count = parameter(values, 0, 1);
            if (column + count - 1 > screenColumns) fault("ECH beyond the row");
            // The erase ends at column 80 even when the count is too large, so the fault above is
            // the only effect and the next row is not touched.
            erase(row, column, row, std::min(screenColumns, column + count - 1));
        } else if (!isPrivate && intermediates.empty() && final == 'b') {  // REP
            if (!lastGlyph_) fault("REP without a glyph right before it");
            // The repeats go through glyph(), so they advance the cursor and obey the rule for
            // column 80. The count is of further copies: "x" and ESC[4b make five.
            for (int count = parameter(values, 0, 1); lastGlyph_ && count > 0; --count) glyph(*lastGlyph_);
        } else if (!isPrivate && intermediates.empty() && final == 'm') {
            // A bare ESC[m means reset, so it is passed on as a single 0.
            selectGraphicRendition(values.empty() ? std::vector<int>{0} : values);
        } else if (!isPrivate && intermediates.empty() && final == 'r') {  // DECSTBM
            top = parameter(values, 0, 1);
            bottom = parameter(values, 1, screenRows);
            // Setting the region homes the cursor, as DECSTBM does on real terminals. A frame that
            // scrolls therefore has to place the cursor again before it draws.
            row = 1;
            column = 1;
        } else if (isPrivate && intermediates.empty() && (final == 'h' || final == 'l') && values.size() == 1) {
            if (values[0] == 7)
                autowrap = final == 'h';  // DECAWM
            else if (values[0] == 25)
                cursorVisible = final == 'h';  // DECTCEM
            else
                fault("unknown mode");
        } else if (!isPrivate && intermediates == " " && final == 'q') {  // DECSCUSR
            cursorStyle = values.empty() ? 1 : values[0];
        } else {
            fault(std::string("unknown sequence ending ") + final);
        }
    }

    // Applies the parameters from left to right, so a 0 at the front clears what earlier sequences
    // set and the rest builds on the defaults. SGR 1 and SGR 90 to 97 are each accepted under one
    // bright style alone; under the other they reach the last branch and become a fault.
    void selectGraphicRendition(const std::vector<int>& values) {
        for (int value : values) {
            // An empty parameter arrives as -1 and means 0, a full reset.
            if (value <= 0) {
                foreground_ = 7;
                background_ = 0;
                blink_ = bold_ = brightForeground_ = false;
            } else if (value == 1 && options_.bright == BrightColors::BoldSgr) {
                bold_ = true;
            } else if (value == 5) {
                blink_ = true;
            } else if (value == 22) {
                bold_ = false;
            } else if (value == 25) {
                blink_ = false;
            } else if (value >= 30 && value <= 37) {
                foreground_ = pcColor(value - 30);
                // A plain foreground ends the brightness set by 90 to 97 but leaves bold on. So in
                // the bold style bright green becomes bright red with 31 alone, while in the
                // aixterm style 32 is enough to go from bright to normal green.
                brightForeground_ = false;
            } else if (value >= 40 && value <= 47) {
                background_ = pcColor(value - 40);
            } else if (value >= 90 && value <= 97 && options_.bright == BrightColors::AixtermSgr) {
                foreground_ = pcColor(value - 90);
                brightForeground_ = true;
            } else {
                fault("SGR " + std::to_string(value));
            }
        }
    }
};

const RenderOptions utf8Options{Charset::Utf8, BrightColors::AixtermSgr};
const RenderOptions cp437Options{Charset::Cp437, BrightColors::BoldSgr};
const RenderOptions doorWayOptions{Charset::Cp437, BrightColors::BoldSgr, ControlGlyphs::NulPrefix};
// Both charsets in both bright styles, plus the NUL prefix, for tests whose result must not depend
// on the terminal kind. Tests that expect exact bytes pick one set, since the bytes differ.
const RenderOptions allOptions[] = {
    utf8Options,
    cp437Options,
    doorWayOptions,
    {Charset::Utf8, BrightColors::BoldSgr},
    {Charset::Cp437, BrightColors::AixtermSgr},
};

// Names the options in a failure's trace. It leaves out the terminal size and features, so tests
// that vary those add them to the trace themselves.
std::string describe(const RenderOptions& options) {
    return std::string(options.charset == Charset::Utf8 ? "UTF-8" : "CP437") +
           (options.bright == BrightColors::AixtermSgr ? " aixterm" : " bold") +
           (options.controlGlyphs == ControlGlyphs::NulPrefix ? " DoorWay" : "");
}

// What the terminal showed before the door drew: a letter per row, a colour per column.
ShownCell startContent(int row, int column) {
    // Row 1 gets 'A' and row 25 gets 'Y', so a letter found later tells which row the cell came
    // from and whether it scrolled. The background is 4 throughout and the foreground runs from 1
    // to 7. No cell is blank, which makes a stray erase visible.
    return ShownCell{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(0x40 | (column % 7 + 1)),
                     false};
}

// The view, the terminal it stands for, and the scroll count of the last frame.
struct Session {
    // The old content has to be in place before the start sequence is fed, as it stands for the
    // screen the door found. The start sequence also brings the view and modes into line with the
    // terminal, which the first frame builds on.
    explicit Session(RenderOptions renderOptions) : options(renderOptions), terminal(renderOptions) {
        for (int r = 1; r <= screenRows; ++r)
            for (int c = 1; c <= screenColumns; ++c) terminal.at(r, c) = startContent(r, c);
        terminal.feed(startSequence(view, modes, options));
    }

    // The model counts scrolls since its start, but renderFrame wants those since the last frame,
    // so the count already seen is subtracted. Each call feeds its bytes to the terminal, which
    // keeps view and terminal together; the bytes are returned for tests that compare or measure
    // them.
    std::string frame(const ScreenModel& screen) {
        int scrolls = static_cast<int>(screen.scrollCount - scrollsSeen);
        scrollsSeen = screen.scrollCount;
        std::string bytes = renderFrame(view, modes, screen, scrolls, options);
        terminal.feed(bytes);
        return bytes;
    }

    RenderOptions options;
    TerminalView view;
    DrawingModes modes;
    TestTerminal terminal;
    std::uint64_t scrollsSeen = 0;
};

// The state at the door's start: nothing known about the cells. Tests that need every cell known
// go on to call clearScreen.
ScreenModel unknownScreen() {
    ScreenModel screen;
    startScreen(screen, 1, 1);
    return screen;
}

// The bytes whose CP437 pictures a terminal would take as controls. Bytes 0x80 and above are
// ordinary glyphs and do not count.
bool isControlByte(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// A cell shown in `attribute` looks as the model's: a blank shows its background
// and blink, not its foreground.
bool looksAlike(std::uint8_t attribute, const Cell& model) {
    // Byte 0 is treated as a blank because it is shown as one. The mask 0xF0 keeps blink and
    // background: for a blank, 0x07 and 0x09 look alike but 0x07 and 0x17 do not, while for a
    // letter the first pair differs as well.
    bool blank = model.glyph == ' ' || model.glyph == 0;
    return blank ? ((attribute ^ model.attribute) & 0xF0) == 0 : attribute == model.attribute;
}

// Every cell the model knows is on the terminal; the pictures of the control
// bytes may be lookalikes on a CP437 terminal, and byte 0 shows blank.
// Cells the model does not know show what was there at the start, moved up
// with every scroll of the window.
std::string differences(const Session& session, const ScreenModel& screen) {
    // Compares the whole screen and returns a readable report, empty when all is right. The first
    // eight differences are written out and the rest are just counted, so that a shifted screen
    // does not bury the failure.
    std::string report;
    int count = 0;
    auto note = [&](int r, int c, const std::string& what) {
        if (++count <= 8) report += "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + what + "\n";
    };
    // All scrolls since the start, not those of the last frame, because the old content has moved
    // by the sum.
    auto scrolls = static_cast<int>(session.scrollsSeen);
    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& model = cellAt(screen, r, c);
            const ShownCell& shown = session.terminal.cells[cellIndex(r, c)];
            if (!model.known) {
                // Where the cell's content stood at the start. Row 25 lies outside the scrolling
                // window and keeps its own; after three scrolls, row 20 has to show the 'W' of row
                // 23. The attribute is not compared here, but a painted cell is reported even if
                // its letter is the same.
                int origin = r == screenRows ? r : r + scrolls;
                if (origin > windowLastRow && r != screenRows) continue;  // scrolled in, never drawn
                ShownCell start = startContent(origin, c);
                if (shown.painted || shown.glyph != start.glyph) note(r, c, "cell the door did not draw changed");
                continue;
            }
            if (!shown.painted) note(r, c, "not drawn");
            if (!looksAlike(shown.attribute, model)) note(r, c, "attribute " + std::to_string(shown.attribute));
            // When substitutes are in use, the test is merely that the glyph shown is no control
            // byte. Which substitute goes with which byte is checked in
            // Cp437LookalikesOfControlBytePictures. In UTF-8 and with the NUL prefix the exact
            // glyph is wanted.
            bool lookalike = session.options.charset == Charset::Cp437 &&
                             session.options.controlGlyphs == ControlGlyphs::Lookalike && isControlByte(model.glyph);
            std::uint8_t expected = model.glyph == 0 ? ' ' : model.glyph;
            if (lookalike ? isControlByte(shown.glyph) : shown.glyph != expected)
                note(r, c, "glyph " + std::to_string(shown.glyph) + " for " + std::to_string(model.glyph));
        }
    }
    // Faults join the same report, so an empty string means both a right picture and a clean byte
    // stream.
    for (const auto& fault : session.terminal.faults) report += "fault: " + fault + "\n";
    if (count > 8) report += std::to_string(count) + " differences in all\n";
    return report;
}

void locateAt(ScreenModel& screen, int row, int column) { locate(screen, row, column); }
// Without a background the model is given none, so a test can change the foreground alone.
// Foregrounds run to 31; from 16 on they blink, so 20 is blinking 4.
void color(ScreenModel& screen, int foreground, std::optional<int> background = std::nullopt) {
    setColor(screen, foreground, background);
}

// A full rendition begins with 0 so that it does not depend on what was set before, then gives
// background and foreground. PC blue is 1 but ANSI blue is 4, so 0x09 ends in 94 in the aixterm
// style and in 34;1 in the bold style. The two styles agree up to 0x07.
TEST(GraphicRendition, ForegroundsInBothBrightStyles) {
    struct Case {
        std::uint8_t attribute;
        const char* aixterm;
        const char* bold;
    } cases[] = {
        {0x00, "\x1B[0;40;30m", "\x1B[0;40;30m"},   {0x01, "\x1B[0;40;34m", "\x1B[0;40;34m"},
        {0x02, "\x1B[0;40;32m", "\x1B[0;40;32m"},   {0x03, "\x1B[0;40;36m", "\x1B[0;40;36m"},
        {0x04, "\x1B[0;40;31m", "\x1B[0;40;31m"},   {0x05, "\x1B[0;40;35m", "\x1B[0;40;35m"},
        {0x06, "\x1B[0;40;33m", "\x1B[0;40;33m"},   {0x07, "\x1B[0;40;37m", "\x1B[0;40;37m"},
        {0x08, "\x1B[0;40;90m", "\x1B[0;40;30;1m"}, {0x09, "\x1B[0;40;94m", "\x1B[0;40;34;1m"},
        {0x0A, "\x1B[0;40;92m", "\x1B[0;40;32;1m"}, {0x0B, "\x1B[0;40;96m", "\x1B[0;40;36;1m"},
        {0x0C, "\x1B[0;40;91m", "\x1B[0;40;31;1m"}, {0x0D, "\x1B[0;40;95m", "\x1B[0;40;35;1m"},
        {0x0E, "\x1B[0;40;93m", "\x1B[0;40;33;1m"}, {0x0F, "\x1B[0;40;97m", "\x1B[0;40;37;1m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        EXPECT_EQ(graphicRendition(c.attribute, BrightColors::AixtermSgr), c.aixterm);
        EXPECT_EQ(graphicRendition(c.attribute, BrightColors::BoldSgr), c.bold);
    }
}

// Bit 7 is blink and not a bright background, so the background has just three bits: 0xC4 is
// blink, background 4 and foreground 4, written 5;41;31. Blink comes right after the reset, before
// the colours.
TEST(GraphicRendition, BackgroundsAndBlink) {
    struct Case {
        std::uint8_t attribute;
        const char* aixterm;
        const char* bold;
    } cases[] = {
        {0x17, "\x1B[0;44;37m", "\x1B[0;44;37m"},       {0x2F, "\x1B[0;42;97m", "\x1B[0;42;37;1m"},
        {0x30, "\x1B[0;46;30m", "\x1B[0;46;30m"},       {0x4E, "\x1B[0;41;93m", "\x1B[0;41;33;1m"},
        {0x51, "\x1B[0;45;34m", "\x1B[0;45;34m"},       {0x6C, "\x1B[0;43;91m", "\x1B[0;43;31;1m"},
        {0x70, "\x1B[0;47;30m", "\x1B[0;47;30m"},       {0x80, "\x1B[0;5;40;30m", "\x1B[0;5;40;30m"},
        {0x9E, "\x1B[0;5;44;93m", "\x1B[0;5;44;33;1m"}, {0xC4, "\x1B[0;5;41;31m", "\x1B[0;5;41;31m"},
        {0xFF, "\x1B[0;5;47;97m", "\x1B[0;5;47;37;1m"}, {0x84, "\x1B[0;5;40;31m", "\x1B[0;5;40;31m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        EXPECT_EQ(graphicRendition(c.attribute, BrightColors::AixtermSgr), c.aixterm);
        EXPECT_EQ(graphicRendition(c.attribute, BrightColors::BoldSgr), c.bold);
    }
}

// Draws a bit of everything: box glyphs and high bytes, blinking text, row 25, and text that
// starts in column 75 and goes on in the next row. The empty second frame shows that the view has
// taken in all that the first one sent.
TEST(Renderer, FrameReproducesTheModelAndASecondFrameIsEmpty) {
    for (const auto& options : allOptions) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        color(screen, 9);
        clearScreen(screen);
        printText(screen, "Welcome to the door", PrintEnd::NewLine);
        color(screen, 14, 1);
        printText(screen, "\xC9\xCD\xCD\xBB \xB0\xB1\xB2\xDB \x80\x9B\x9F\xE1\xFF", PrintEnd::NextZone);
        color(screen, 20, 7);
        printText(screen, "blinking red on white", PrintEnd::Stay);
        locateAt(screen, 25, 1);
        color(screen, 15, 0);
        printText(screen, "row 25", PrintEnd::Stay);
        locateAt(screen, 12, 75);
        printText(screen, "wraps past column 80", PrintEnd::Stay);

        session.frame(screen);
        EXPECT_EQ(differences(session, screen), "");
        EXPECT_EQ(session.frame(screen), "");
    }
}

// Each case starts from a cleared screen that has been sent, so the bytes are the cost of the
// change alone. The clear leaves the terminal's cursor at home and its colours at the model's,
// which is why a 'Z' at 1,1 needs neither a move nor an SGR, and why a colour that no cell uses
// yet costs nothing.
TEST(Renderer, OnlyChangedCellsAreSent) {
    struct Case {
        const char* name;
        RenderOptions options;
        std::function<void(ScreenModel&)> change;
        const char* bytes;
    } cases[] = {
        {"one cell", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 10, 20);
             printText(s, "Z", PrintEnd::Stay);
         },
         "\x1B[10;20HZ"},
        {"two neighbours", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 10, 20);
             printText(s, "ZY", PrintEnd::Stay);
         },
         "\x1B[10;20HZY"},
        {"a gap", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 10, 20);
             printText(s, "Z  Y", PrintEnd::Stay);
         },
         "\x1B[10;20HZ  Y"},  // the two blanks cost less than a move
        {"a space over a space", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 10, 20);
             printText(s, " ", PrintEnd::Stay);
         },
         ""},
        {"home, where the clear left the cursor", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 1, 1);
             printText(s, "Z", PrintEnd::Stay);
         },
         "Z"},
        {"column 1", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 7, 1);
             printText(s, "Z", PrintEnd::Stay);
         },
         "\x1B[7HZ"},
        {"new colour, UTF-8", utf8Options,
         [](ScreenModel& s) {
             color(s, 9);
             locateAt(s, 10, 20);
             printText(s, "Z", PrintEnd::Stay);
         },
         "\x1B[10;20H\x1B[94mZ"},  // only the foreground changes
        {"new colour, CP437", cp437Options,
         [](ScreenModel& s) {
             color(s, 9);
             locateAt(s, 10, 20);
             printText(s, "Z", PrintEnd::Stay);
         },
         "\x1B[10;20H\x1B[34;1mZ"},
        {"colour change alone", utf8Options, [](ScreenModel& s) { color(s, 12, 3); }, ""},
        {"box glyph, UTF-8", utf8Options,
         [](ScreenModel& s) {
             locateAt(s, 2, 2);
             printText(s, "\xC9", PrintEnd::Stay);
         },
         "\x1B[2;2H\xE2\x95\x94"},
        {"box glyph, CP437", cp437Options,
         [](ScreenModel& s) {
             locateAt(s, 2, 2);
             printText(s, "\xC9", PrintEnd::Stay);
         },
         "\x1B[2;2H\xC9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.options);
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        session.frame(screen);
        c.change(screen);
        EXPECT_EQ(session.frame(screen), c.bytes);
        EXPECT_EQ(differences(session, screen), "");
    }
}

// Text from a caller or a file may hold any byte, and the model keeps control bytes as glyphs. If
// one went out raw it could scroll, ring or clear the terminal. The 33 bytes 0 to 31 and 127 fill
// columns 1 to 33 of row 3.
TEST(Renderer, ControlBytePicturesNeverReachTheTerminalAsControls) {
    std::string controls;
    for (int byte = 0; byte < 32; ++byte) controls += static_cast<char>(byte);
    controls += '\x7F';
    for (const auto& options : allOptions) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        // Every picture, set straight into the cells, and the glyph bytes the byte writer stores.
        for (std::size_t i = 0; i < controls.size(); ++i)
            screen.cells[cellIndex(3, 1 + static_cast<int>(i))] =
                Cell{static_cast<std::uint8_t>(controls[i]), 0x07, true};
        locateAt(screen, 5, 1);
        // The length is given because the text holds a NUL, where a plain C string would end: 4
        // bytes, 5 bytes, then 0x08, 0x00 and 0x1B make 12. The model must store the would-be
        // sequences as glyphs and not act on them.
        printText(screen, std::string("\x1B[2J\x1B[31m\x08\x00\x1B", 12), PrintEnd::Stay);

        std::string bytes = session.frame(screen);
        // No scroll means that no picture of byte 10 reached the terminal as a line feed.
        EXPECT_EQ(session.terminal.scrolls, 0);
        // CTerm in DoorWay draws the byte after a NUL as a glyph; nowhere else may a BEL go.
        if (options.controlGlyphs == ControlGlyphs::NulPrefix) {
            // Takes out each NUL together with the byte after it. The search goes on from the same
            // index, since the rest of the string has moved down by two.
            for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', at))
                bytes.erase(at, 2);
        }
        EXPECT_EQ(bytes.find('\a'), std::string::npos);
        EXPECT_EQ(differences(session, screen), "");
        for (std::size_t i = 0; i < controls.size(); ++i) {
            std::uint8_t shown = session.terminal.at(3, 1 + static_cast<int>(i)).glyph;
            auto byte = static_cast<std::uint8_t>(controls[i]);
            if (options.charset == Charset::Utf8) {
                // UTF-8 has a code point for each picture, so the exact glyph must come back. The
                // exception is byte 0, which shows as a blank.
                EXPECT_EQ(shown, byte == 0 ? ' ' : byte) << "byte " << static_cast<int>(byte);
            }
        }
    }
}

// Here renderFrame gets a view and modes fresh from their constructors, without a start sequence.
// It cannot rely on any position, colour or cursor state, so the bytes hold a CUP, a full
// rendition from 0, the substitute glyph, and the sequence that hides the cursor.
TEST(Renderer, Cp437LookalikesOfControlBytePictures) {
    struct Case {
        std::uint8_t glyph;
        std::uint8_t sent;
    } cases[] = {
        {0x00, ' '}, {0x01, 0xE9}, {0x07, 0xF9}, {0x08, 0xDB}, {0x0A, 0xDB}, {0x10, '>'}, {0x11, '<'}, {0x13, '!'},
        {0x18, '^'}, {0x19, 'v'},  {0x1A, '>'},  {0x1B, '<'},  {0x1C, 0xC0}, {0x1E, '^'}, {0x1F, 'v'}, {0x7F, 0xFE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.glyph));
        TerminalView view;
        DrawingModes modes;
        ScreenModel screen = unknownScreen();
        screen.cells[cellIndex(4, 4)] = Cell{c.glyph, 0x07, true};
        std::string expected = "\x1B[4;4H\x1B[0;40;37m";
        expected += static_cast<char>(c.sent);
        expected += "\x1B[?25l";
        EXPECT_EQ(renderFrame(view, modes, screen, 0, cp437Options), expected);
    }
}

// The door may start over a screen that something else drew. Exactly the five cells of "Hello" may
// be painted, so an erase or a clear used as a shortcut would show in the count.
TEST(Renderer, CellsTheModelDoesNotKnowAreNeverPainted) {
    for (const auto& options : allOptions) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        color(screen, 11, 4);
        locateAt(screen, 5, 10);
        printText(screen, "Hello", PrintEnd::Stay);
        session.frame(screen);
        int painted = 0;
        for (const auto& cell : session.terminal.cells) painted += cell.painted;
        EXPECT_EQ(painted, 5);
        EXPECT_EQ(differences(session, screen), "");
    }
}

TEST(Renderer, UnknownCellsAreNotSentWhateverTheyHold) {
    // A new view (after an external command drew) over a model whose cells are
    // not known: nothing is repainted from what the model once held there.
    TerminalView view;
    DrawingModes modes;
    // The model's cursor is hidden too. With both alike, no cursor sequence is due, and the
    // expected output is nothing at all.
    view.cursorVisible = false;
    ScreenModel screen = unknownScreen();
    screen.cells[cellIndex(3, 3)] = Cell{'Q', 0x4F, false};
    screen.cells[cellIndex(25, 80)] = Cell{0xDB, 0x1E, false};
    EXPECT_EQ(renderFrame(view, modes, screen, 0, utf8Options), "");
    EXPECT_EQ(renderFrame(view, modes, screen, 0, cp437Options), "");
}

// The model's cursor is on 24,1 before and after the scroll, so comparing the positions in the
// model would suggest that nothing is to be sent. But setting the scroll region homes the
// terminal's cursor, and the frame has to bring it back.
TEST(Renderer, CursorStaysPlacedAcrossAScroll) {
    for (const auto& options : {utf8Options, cp437Options}) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        screen.cursorVisible = true;
        locateAt(screen, 24, 1);
        session.frame(screen);
        ASSERT_EQ(session.terminal.row, 24);
        printText(screen, "", PrintEnd::NewLine);  // scrolls; the cursor stays on row 24, column 1
        session.frame(screen);
        EXPECT_EQ(session.terminal.row, 24);
        EXPECT_EQ(session.terminal.column, 1);
        EXPECT_EQ(differences(session, screen), "");
    }
}

// Unknown cells cannot be redrawn, as the model does not hold their content, so the terminal
// itself has to scroll them. Region 1 to 24 keeps row 25 still while the rest moves.
TEST(Renderer, ScrollingMovesUndrawnCellsWithTheirRows) {
    for (const auto& options : allOptions) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        locateAt(screen, 2, 5);
        printText(screen, "drawn before the scroll", PrintEnd::Stay);
        locateAt(screen, 25, 70);
        printText(screen, "status", PrintEnd::Stay);
        session.frame(screen);

        color(screen, 10, 1);
        locateAt(screen, 23, 30);
        printText(screen, "one", PrintEnd::NewLine);
        printText(screen, "two", PrintEnd::NewLine);
        printText(screen, "three", PrintEnd::NewLine);
        printText(screen, "four", PrintEnd::NewLine);
        color(screen, 14, 2);
        printText(screen, "after", PrintEnd::Stay);
        // The newline after "one" goes from row 23 to row 24 without scrolling. Those after "two",
        // "three" and "four" each scroll, which makes three and takes "one" up to row 20.
        ASSERT_EQ(screen.scrollCount, 3u);

        std::string bytes = session.frame(screen);
        EXPECT_EQ(session.terminal.scrolls, 3);
        // All three scrolls go as one batch: region set, cursor on its bottom row, three line
        // feeds, region reset to the whole screen.
        EXPECT_NE(bytes.find("\x1B[1;24r\x1B[24H\n\n\n\x1B[r"), std::string::npos);
        EXPECT_EQ(differences(session, screen), "");
        EXPECT_EQ(session.terminal.at(20, 30).glyph, 'o');  // "one", three rows up
        EXPECT_EQ(session.terminal.at(25, 1).glyph, 'Y');   // row 25 stays
        EXPECT_EQ(session.terminal.top, 1);
        EXPECT_EQ(session.terminal.bottom, screenRows);
        EXPECT_EQ(session.frame(screen), "");
    }
}

// The colour is selected before the line feed, so a terminal with back-colour erase fills the new
// row rightly. The row is erased again afterwards for terminals that fill it with their own
// colours. The second ESC[24H is needed because resetting the region homed the cursor.
TEST(Renderer, ScrolledInBlankRowIsErasedInItsColours) {
    Session session(utf8Options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    session.frame(screen);
    color(screen, 15, 1);
    locateAt(screen, 24, 1);
    printText(screen, "", PrintEnd::NewLine);
    EXPECT_EQ(session.frame(screen), "\x1B[44;97m\x1B[1;24r\x1B[24H\n\x1B[r\x1B[24H\x1B[K");
    EXPECT_EQ(differences(session, screen), "");
    EXPECT_EQ(session.frame(screen), "");
}

// Thirty newlines on row 24 scroll the model 30 times, but after 24 line feeds nothing of the old
// window is left, so the terminal gets no more than that. Row 25 still has to keep "bottom" and
// the old content beside it.
TEST(Renderer, MoreScrollsThanTheWindowHasRows) {
    for (const auto& options : {utf8Options, cp437Options}) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        locateAt(screen, 25, 1);
        printText(screen, "bottom", PrintEnd::Stay);
        locateAt(screen, 24, 1);
        for (int line = 0; line < 30; ++line) {
            color(screen, line % 16, line % 8);
            printText(screen, "line " + std::to_string(line), PrintEnd::NewLine);
        }
        session.frame(screen);
        EXPECT_EQ(session.terminal.scrolls, windowLastRow);
        EXPECT_EQ(differences(session, screen), "");
    }
}

// The ten digits end in column 80. The model's text then goes on in row 4, but the terminal's
// cursor stays in column 80 as autowrap is off, so "AB" has to be preceded by a move.
TEST(Renderer, GlyphInColumn80ThenNextRowGetsAPosition) {
    for (const auto& options : {utf8Options, cp437Options}) {
        SCOPED_TRACE(describe(options));
        Session session(options);
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        session.frame(screen);
        locateAt(screen, 3, 71);
        printText(screen, "0123456789", PrintEnd::Stay);
        printText(screen, "AB", PrintEnd::Stay);
        EXPECT_EQ(session.frame(screen), "\x1B[3;71H0123456789\x1B[4HAB");
        EXPECT_EQ(differences(session, screen), "");
    }
}

// The steps build on each other: each expected string is what is left to send after the steps
// before it. While the cursor is hidden, moves and new shapes cost nothing; when it is shown again
// they are sent together, first position, then shape, then ESC[?25h, so the cursor does not flash
// in the old place.
TEST(Renderer, CursorShownHiddenAndShaped) {
    struct Step {
        const char* name;
        bool visible;
        int row, column;
        CursorShape shape;
        const char* bytes;
    } steps[] = {
        {"shown in column 81", true, 5, 81, CursorShape::Normal, "\x1B[5;80H\x1B[?25h"},
        {"unchanged", true, 5, 81, CursorShape::Normal, ""},
        {"moved", true, 6, 3, CursorShape::Normal, "\x1B[6;3H"},
        {"underline", true, 6, 3, CursorShape::Underline, "\x1B[4 q"},
        {"half block", true, 6, 3, CursorShape::HalfBlock, "\x1B[2 q"},
        {"hidden", false, 6, 3, CursorShape::HalfBlock, "\x1B[?25l"},
        {"hidden, moved and reshaped", false, 9, 9, CursorShape::Normal, ""},
        {"shown again", true, 25, 1, CursorShape::Normal, "\x1B[25H\x1B[0 q\x1B[?25h"},
        {"home", true, 1, 1, CursorShape::Normal, "\x1B[H"},
        {"hidden again", false, 25, 1, CursorShape::Normal, "\x1B[?25l"},
    };
    Session session(utf8Options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    session.frame(screen);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        screen.cursorVisible = step.visible;
        screen.row = step.row;
        screen.column = step.column;
        screen.cursorShape = step.shape;
        EXPECT_EQ(session.frame(screen), step.bytes);
        EXPECT_EQ(session.terminal.cursorVisible, step.visible);
        // The place of a hidden cursor is not checked, as the frames leave it wherever drawing
        // ended.
        if (step.visible) {
            EXPECT_EQ(session.terminal.row, step.row);
            EXPECT_EQ(session.terminal.column, std::min(step.column, screenColumns));
        }
        EXPECT_EQ(session.terminal.faults.size(), 0u);
    }
}

// Covers the usual prompt and echo. The frame sends the text, the cursor follows by itself, and
// showing it needs no move; the 13 bytes compared are the 7 of "Reply: " and the 6 of ESC[?25h.
TEST(Renderer, CursorShownAfterDrawingIsPlacedAgain) {
    Session session(utf8Options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    screen.cursorVisible = true;
    locateAt(screen, 8, 1);
    printText(screen, "Reply: ", PrintEnd::Stay);
    std::string first = session.frame(screen);
    // The blank after the colon is shown already; writing it again is the shortest move.
    EXPECT_EQ(first.substr(first.size() - 13), "Reply: \x1B[?25h");
    EXPECT_EQ(session.terminal.row, 8);
    EXPECT_EQ(session.terminal.column, 8);
    printText(screen, "z", PrintEnd::Stay);
    // The cursor is right after the previous glyph: no CUP before the echo or after it.
    EXPECT_EQ(session.frame(screen), "z");
    EXPECT_EQ(session.terminal.column, 9);
}

// The end has to hand back a terminal with default colours, autowrap on, the cursor visible in its
// normal shape and the whole screen as scroll region. It sends what earlier frames have not done
// already, so the bytes depend on what was drawn.
TEST(Renderer, StartAndEndSequences) {
    Session session(utf8Options);
    EXPECT_FALSE(session.terminal.autowrap);
    EXPECT_FALSE(session.terminal.cursorVisible);
    EXPECT_FALSE(session.view.cursorVisible);

    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    locateAt(screen, 7, 75);
    printText(screen, "abcdef", PrintEnd::Stay);  // cursor in column 81
    session.frame(screen);
    // The clear's frame has set the scroll region to the whole screen already.
    EXPECT_EQ(endSequence(session.view, session.modes, screen, utf8Options), "\x1B[0m\x1B[7;80H\x1B[?7h\x1B[?25h");

    struct Case {
        const char* name;
        bool scrolled;
        CursorShape shape;
        const char* bytes;
    } cases[] = {
        {"region never set, shape never set", false, CursorShape::Normal, "\x1B[r\x1B[0m\x1B[24H\x1B[?7h\x1B[?25h"},
        {"region reset by a scroll", true, CursorShape::Normal, "\x1B[0m\x1B[?7h\x1B[?25h"},
        {"shape changed", true, CursorShape::Underline, "\x1B[0m\x1B[?7h\x1B[0 q\x1B[?25h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session other(utf8Options);
        ScreenModel model = unknownScreen();
        locateAt(model, 24, 1);
        if (c.scrolled) printText(model, "", PrintEnd::NewLine);
        // The first frame shows the cursor, and so sends its place and shape; the second hides it.
        // That leaves the end with a cursor to show again and, in the last case, a shape to undo.
        model.cursorVisible = true;
        model.cursorShape = c.shape;
        other.frame(model);
        model.cursorVisible = false;
        other.frame(model);
        std::string bytes = endSequence(other.view, other.modes, model, utf8Options);
        EXPECT_EQ(bytes, c.bytes);
        other.terminal.feed(bytes);
        EXPECT_TRUE(other.terminal.autowrap);
        EXPECT_TRUE(other.terminal.cursorVisible);
        EXPECT_EQ(other.terminal.top, 1);
        EXPECT_EQ(other.terminal.bottom, screenRows);
        EXPECT_EQ(other.terminal.row, 24);
        EXPECT_EQ(other.terminal.column, 1);
        if (c.shape != CursorShape::Normal) {
            EXPECT_EQ(other.terminal.cursorStyle, 0);
        }
        EXPECT_EQ(other.terminal.faults.size(), 0u);
    }
}

// libvterm as the terminal: the frames' bytes go in as the caller's terminal reads
// them (CP437 bytes as their glyphs, CTerm's NUL prefix honoured), and every cell the
// model knows must come out with its glyph and colours.
class VtermTerminal {
  public:
    // Bold has to raise the colour in libvterm when the options use SGR 1 for brightness, or else
    // bright cells would read back as dark ones.
    explicit VtermTerminal(RenderOptions options, int rows = screenRows, int columns = screenColumns)
        : options_(options), vterm_(rows, columns) {
        vterm_.setBoldHighBright(options.bright == BrightColors::BoldSgr);
    }

    // Translates what the options' terminal would read into the UTF-8 given to libvterm. ESC and
    // the ASCII range pass as they are. The mark for a byte after NUL lasts for one call, so a
    // prefixed pair must not be split between two.
    void feed(std::string_view bytes) {
        std::string converted;
        bool literal = false;
        for (char c : bytes) {
            auto byte = static_cast<std::uint8_t>(c);
            if (literal) {
                // Goes through the table although the value may be below 0x20: after the prefix
                // the byte stands for its picture, not for a control.
                converted += cp437ToUtf8(byte);
                literal = false;
            } else if (byte == 0 && options_.controlGlyphs == ControlGlyphs::NulPrefix) {
                literal = true;
            } else if (options_.charset == Charset::Cp437 && byte >= 0x80) {
                converted += cp437ToUtf8(byte);
            } else {
                converted += c;
            }
        }
        vterm_.feed(converted);
    }

    // The cell as a PC glyph and attribute.
    std::pair<std::uint8_t, std::uint8_t> cell(int row, int column) const {
        support::VtermCell raw = vterm_.cell(row, column);
        // An empty cell reads as a blank, and a character outside CP437 as '?', which then shows
        // up as a difference unless the model has a '?' there.
        std::uint8_t glyph = raw.characters.empty() ? ' ' : unicodeToCp437(raw.character()).value_or('?');
        int foreground = raw.foreground;
        // The test for less than 8 keeps a colour that is already bright from being raised twice.
        // Bold with ANSI 3 becomes 11; its low three bits turn into PC 6 and the bright bit stays,
        // which gives 14.
        if (raw.bold && options_.bright == BrightColors::BoldSgr && foreground < 8) foreground += 8;
        int background = raw.background;
        int pcForeground = pcColor(foreground & 7) | (foreground & 8);
        auto attribute =
            static_cast<std::uint8_t>((raw.blink ? 0x80 : 0) | (pcColor(background & 7) << 4) | pcForeground);
        return {glyph, attribute};
    }

  private:
    RenderOptions options_;
    support::VtermScreen vterm_;
};

// The counterpart of differences() for libvterm. Cells the model does not know are passed over, as
// this terminal was not given any start content to compare with, and where substitutes stand for
// control bytes just the attribute is checked.
std::string vtermDifferences(const VtermTerminal& terminal, const ScreenModel& screen, const RenderOptions& options) {
    std::string report;
    int count = 0;
    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& model = cellAt(screen, r, c);
            if (!model.known) continue;
            auto [glyph, attribute] = terminal.cell(r, c);
            bool lookalike = options.charset == Charset::Cp437 && options.controlGlyphs == ControlGlyphs::Lookalike &&
                             isControlByte(model.glyph);
            std::uint8_t expected = model.glyph == 0 ? ' ' : model.glyph;
            if ((lookalike || glyph == expected) && looksAlike(attribute, model)) continue;
            if (++count <= 8)
                report += "row " + std::to_string(r) + " column " + std::to_string(c) + ": glyph " +
                          std::to_string(glyph) + " attribute " + std::to_string(attribute) + " for " +
                          std::to_string(model.glyph) + "/" + std::to_string(model.attribute) + "\n";
        }
    }
    if (count > 8) report += std::to_string(count) + " differences in all\n";
    return report;
}

// A few drawing operations from a pseudo-random sequence: colours, moves, clears,
// runs of blanks, the cursor, and text with control bytes that wraps and scrolls.
void randomOperations(ScreenModel& screen, const std::function<std::uint32_t(std::uint32_t)>& next) {
    // One to six operations between frames, so a frame has to deal with several changes at once,
    // such as a scroll followed by a colour change and a clear.
    int operations = 1 + static_cast<int>(next(6));
    for (int op = 0; op < operations; ++op) {
        // Half of the values, 5 to 9, go to the default branch and print text. A clear comes once
        // in eight times of its own case, because frequent clears would wipe out the states that
        // the other operations build up.
        switch (next(10)) {
            case 0:
                color(screen, static_cast<int>(next(32)),
                      next(2) ? std::optional<int>(static_cast<int>(next(16))) : std::nullopt);
                break;
            case 1: locateAt(screen, 1 + static_cast<int>(next(25)), 1 + static_cast<int>(next(80))); break;
            case 2:
                if (next(8) == 0) clearScreen(screen);
                break;
            case 4:
                // A run of blanks in the colours of the moment, as a clear of part of a row.
                printText(screen, std::string(next(85), ' '), static_cast<PrintEnd>(next(3)));
                break;
            case 3:
                screen.cursorVisible = next(2);
                screen.cursorShape = static_cast<CursorShape>(next(3));
                break;
            default: {
                std::string text;
                // Up to 89 bytes, more than a row holds, so wrapping and scrolling happen often.
                // About a quarter of the bytes are drawn from the control range.
                int length = static_cast<int>(next(90));
                for (int i = 0; i < length; ++i) {
                    // Mostly glyphs, now and then a control byte (but not 12, which clears).
                    std::uint8_t byte = static_cast<std::uint8_t>(next(4) ? next(256) : next(32));
                    text += static_cast<char>(byte == 12 ? 'x' : byte);
                }
                printText(screen, text, static_cast<PrintEnd>(next(3)));
            }
        }
    }
}

// Cells where the view's record differs from the model though the terminal shows the
// model there: a record that is not exact makes every later frame scan its rows again.
std::string inexactRecord(const TerminalView& view, const ScreenModel& screen) {
    std::string report;
    int count = 0;
    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& model = cellAt(screen, r, c);
            const Cell& recorded = view.cells[cellIndex(r, c)];
            // Compares the stored cells in full, so the foreground of a blank counts here although
            // looksAlike() ignores it. The pair of checks tells a wrong picture from a record that
            // is merely behind.
            if (!model.known || recorded == model) continue;
            if (++count <= 8)
                report += "row " + std::to_string(r) + " column " + std::to_string(c) + ": recorded " +
                          std::to_string(recorded.glyph) + "/" + std::to_string(recorded.attribute) + " for " +
                          std::to_string(model.glyph) + "/" + std::to_string(model.attribute) + "\n";
        }
    }
    if (count > 8) report += std::to_string(count) + " differences in all\n";
    return report;
}

// A blank in another foreground looks the same, so nothing is sent for it, yet the view must take
// over the model's attribute. The cases bring such blanks about in four ways: by printing, by a
// clear, by erasing part of a row, and by scrolling.
TEST(Renderer, TheViewRecordsTheModelWhereTheTerminalShowsIt) {
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> draw;
    } cases[] = {
        // The welcome screen's way: a clear in one colour, blanks printed in another.
        {"blanks printed over a clear's blanks",
         [](ScreenModel& s) {
             color(s, 9);
             clearScreen(s);
             color(s, 11);
             for (int row = 4; row <= 13; ++row) {
                 locateAt(s, row, 1);
                 printText(s, std::string(30, ' ') + "text" + std::string(20, ' '), PrintEnd::Stay);
             }
         }},
        {"a clear whose blanks keep the foreground in effect",
         [](ScreenModel& s) {
             color(s, 14, 1);
             locateAt(s, 1, 1);
             printText(s, "x", PrintEnd::Stay);
             color(s, 3, 1);
             clearScreen(s);
         }},
        {"erases of part of a row",
         [](ScreenModel& s) {
             color(s, 7, 0);
             clearScreen(s);
             color(s, 12, 0);
             locateAt(s, 8, 10);
             printText(s, std::string(40, ' '), PrintEnd::Stay);
             color(s, 5, 0);
             locateAt(s, 9, 1);
             printText(s, std::string(80, ' '), PrintEnd::Stay);
         }},
        {"a scroll with blanks in another foreground",
         [](ScreenModel& s) {
             color(s, 2, 0);
             clearScreen(s);
             locateAt(s, 24, 1);
             color(s, 10, 0);
             printText(s, "", PrintEnd::NewLine);
             printText(s, "   ", PrintEnd::NewLine);
         }},
    };
    for (const auto& options : allOptions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(describe(options) + ": " + c.name);
            Session session(options);
            ScreenModel screen = unknownScreen();
            color(screen, 9);
            clearScreen(screen);
            printText(screen, "before", PrintEnd::NewLine);
            // Drawn and sent before the case begins, so that the case changes a screen the view
            // already holds rather than a first, unknown one.
            session.frame(screen);
            c.draw(screen);
            session.frame(screen);
            EXPECT_EQ(differences(session, screen), "");
            EXPECT_EQ(inexactRecord(session.view, screen), "");
        }
    }
}

// A long run of drawing operations from a fixed pseudo-random sequence: after
// every few of them a frame, and both terminals must show the model each time.
RenderOptions withRepeat(RenderOptions options) {
    // Works on a copy, so the shared options stay as they are. RunsOfOneGlyphGoAsRepeats counts on
    // utf8Options having REP off when it is not passed through here.
    options.features.repeat = true;
    return options;
}

TEST(Renderer, RandomDrawingStaysInStep) {
    for (const auto& options : {utf8Options, cp437Options, doorWayOptions, withRepeat(utf8Options),
                                withRepeat(cp437Options), withRepeat(doorWayOptions)}) {
        SCOPED_TRACE(describe(options) + (options.features.repeat ? " REP" : ""));
        Session session(options);
        VtermTerminal vterm(options);
        // libvterm needs its own start sequence, because the session has fed its own one to its
        // own terminal already. This view and these modes serve to make those bytes and are not
        // used again; from then on both terminals get the session's frames.
        TerminalView startView;
        DrawingModes startModes;
        vterm.feed(startSequence(startView, startModes, options));
        ScreenModel screen = unknownScreen();
        std::uint32_t state = 12345;
        auto next = [&](std::uint32_t bound) {
            // A linear congruential generator modulo 2 to the 32 with a fixed seed, so a failing
            // step comes back on the next run. The shift drops the low bits, which repeat after
            // short periods; the lowest simply alternates.
            state = state * 1103515245u + 12345u;
            return (state >> 8) % bound;
        };
        for (int step = 0; step < 400; ++step) {
            randomOperations(screen, next);
            SCOPED_TRACE(step);
            vterm.feed(session.frame(screen));
            std::string report = differences(session, screen);
            // ASSERT and not EXPECT: once a step has gone wrong, the later ones start from a
            // broken screen and would just repeat the failure.
            ASSERT_EQ(report, "");
            ASSERT_EQ(vtermDifferences(vterm, screen, options), "");
            // With nothing drawn since, the frame must be empty. That is also why its bytes need
            // not go to libvterm.
            ASSERT_EQ(session.frame(screen), "");
            ASSERT_EQ(inexactRecord(session.view, screen), "");
            // A hidden cursor is compared by its visibility alone, as its place on the terminal is
            // left open.
            if (screen.cursorVisible) {
                ASSERT_EQ(session.terminal.row, screen.row);
                ASSERT_EQ(session.terminal.column, std::min(screen.column, screenColumns));
            }
            ASSERT_EQ(session.terminal.cursorVisible, screen.cursorVisible);
        }
    }
}

bool contains(std::string_view bytes, std::string_view part) { return bytes.find(part) != std::string_view::npos; }

// A screen full of text in several colours, every cell known.
void fillScreen(ScreenModel& screen) {
    // The clear makes every cell known, and then each row gets 80 letters in its own colours. Text
    // that ends in column 80 does not scroll, even on row 24, because the wrap waits for a next
    // glyph. Neighbouring letters differ, so a blank run put over them later stands out as the
    // only run.
    clearScreen(screen);
    for (int row = 1; row <= screenRows; ++row) {
        color(screen, row % 15 + 1, row % 8);
        locateAt(screen, row, 1);
        std::string line;
        for (int column = 1; column <= screenColumns; ++column) line += static_cast<char>('a' + (row + column) % 26);
        printText(screen, line, PrintEnd::Stay);
    }
}

// Each case lists the erase sequences that must occur and a limit on the bytes, so both a plain
// run of blanks and a wasteful detour fail. Where the list is empty, more than one sequence would
// do and the limit alone decides. The frame after it must be empty, which shows that the view
// recorded the erased cells.
TEST(Renderer, ErasesLeaveTheTerminalAsTheModel) {
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> before;  // drawn and sent first
        std::function<void(ScreenModel&)> change;
        std::vector<std::string> erases;  // sequences the change must use
        std::size_t mostBytes;
    } cases[] = {
        {"clear of a full screen, blue background",
         fillScreen,
         [](ScreenModel& s) {
             color(s, 14, 1);
             clearScreen(s);
         },
         {"\x1B[2J"},
         24},
        {"clear, then a line drawn on it",
         fillScreen,
         [](ScreenModel& s) {
             color(s, 7, 4);
             clearScreen(s);
             locateAt(s, 12, 30);
             printText(s, "drawn after the clear", PrintEnd::Stay);
         },
         {"\x1B[2J"},
         60},
        {"rows blanked to their end",
         fillScreen,
         [](ScreenModel& s) {
             // Five rows of 70 blanks would take 350 bytes. With a move of at most 7 bytes and
             // ESC[K of 3, a row costs no more than 10, so 70 leaves room for the colours.
             color(s, 15, 2);
             for (int row = 5; row <= 9; ++row) {
                 locateAt(s, row, 11);
                 printText(s, std::string(70, ' '), PrintEnd::Stay);
             }
         },
         {"\x1B[K"},
         70},
        {"blanks in the middle of a row",
         fillScreen,
         [](ScreenModel& s) {
             color(s, 0, 7);
             locateAt(s, 10, 20);
             printText(s, std::string(30, ' '), PrintEnd::Stay);
         },
         {"\x1B[30X"},
         30},
        {"a row blanked from its start",
         fillScreen,
         [](ScreenModel& s) {
             color(s, 2, 3);
             locateAt(s, 3, 1);
             printText(s, std::string(40, ' '), PrintEnd::Stay);
         },
         {},
         30},
        {"a row blanked from its start up to the cursor",
         [](ScreenModel& s) {
             // The shown cursor is left on 7,41 by the first frame. ESC[1K clears up to and
             // including the cursor, so no move to column 1 is needed, and the 'x' that follows
             // covers the one cell erased too many.
             fillScreen(s);
             s.cursorVisible = true;
             locateAt(s, 7, 41);
         },
         [](ScreenModel& s) {
             color(s, 7, 1);
             locateAt(s, 7, 1);
             printText(s, std::string(40, ' ') + "x", PrintEnd::Stay);
         },
         {"\x1B[1K"},
         30},
        {"runs of blanks in several colours",
         fillScreen,
         [](ScreenModel& s) {
             // Four runs of 20 fill the row. The first three have another colour to their right
             // and need a counted erase; the last reaches column 80, where ESC[K does it in fewer
             // bytes.
             locateAt(s, 20, 1);
             for (int run = 0; run < 4; ++run) {
                 color(s, 7, run + 1);
                 printText(s, std::string(20, ' '), PrintEnd::Stay);
             }
         },
         {"\x1B[20X", "\x1B[K"},
         90},
        {"blanks over blanks in another colour",
         [](ScreenModel& s) {
             color(s, 7, 0);
             clearScreen(s);
         },
         [](ScreenModel& s) {
             color(s, 7, 5);
             locateAt(s, 7, 1);
             printText(s, std::string(80, ' '), PrintEnd::Stay);
         },
         {},
         20},
        {"blanks beside cells never drawn",
         [](ScreenModel& s) {
             // Columns 10 to 69 are known, while those to the right still hold what was there
             // before the door. An erase to the end of the row would wipe them out, so the counted
             // one is required.
             locateAt(s, 6, 10);
             printText(s, std::string(60, 'x'), PrintEnd::Stay);
         },
         [](ScreenModel& s) {
             color(s, 7, 1);
             locateAt(s, 6, 10);
             printText(s, std::string(60, ' '), PrintEnd::Stay);
         },
         {"\x1B[60X"},
         30},
    };
    for (const auto& options : allOptions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(describe(options) + ": " + c.name);
            Session session(options);
            ScreenModel screen = unknownScreen();
            c.before(screen);
            session.frame(screen);
            // Checked before the change too, so a failure below is due to the change and not to
            // the screen it began with.
            ASSERT_EQ(differences(session, screen), "");
            c.change(screen);
            std::string bytes = session.frame(screen);
            EXPECT_EQ(differences(session, screen), "");
            for (const auto& erase : c.erases) EXPECT_TRUE(contains(bytes, erase)) << erase;
            EXPECT_LE(bytes.size(), c.mostBytes);
            EXPECT_EQ(session.frame(screen), "");
        }
    }
}

// Terminals differ in how they fill a row that scrolls in: with the selected background or with
// their defaults. Each case runs on both kinds, and the picture has to come out the same, so a
// frame cannot leave the colour of a new row to the line feed.
TEST(Renderer, ScrolledInRowsHaveTheColoursTheModelGaveThem) {
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> change;
    } cases[] = {
        {"one scroll on a blue background",
         [](ScreenModel& s) {
             color(s, 15, 1);
             locateAt(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
         }},
        {"a colour change after the scroll",
         [](ScreenModel& s) {
             color(s, 15, 1);
             locateAt(s, 24, 1);
             printText(s, "", PrintEnd::NewLine);
             color(s, 14, 4);
         }},
        {"scrolls in three colours, text on the last",
         [](ScreenModel& s) {
             // The newlines scroll in rows with backgrounds 2, 3 and 5, which end up on rows 22,
             // 23 and 24. The text then goes on row 24 in yet another background, so one row holds
             // two.
             locateAt(s, 24, 1);
             for (int background : {2, 3, 5}) {
                 color(s, 7, background);
                 printText(s, "", PrintEnd::NewLine);
             }
             color(s, 12, 6);
             printText(s, "text", PrintEnd::Stay);
         }},
    };
    for (bool defaultFill : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (defaultFill ? ", scrolled-in rows in the default colours" : ""));
            Session session(cp437Options);
            session.terminal.scrollFillsInDefaultColours = defaultFill;
            ScreenModel screen = unknownScreen();
            fillScreen(screen);
            session.frame(screen);
            c.change(screen);
            session.frame(screen);
            EXPECT_EQ(differences(session, screen), "");
            for (int column = 1; column <= screenColumns; ++column)
                EXPECT_TRUE(looksAlike(session.terminal.at(24, column).attribute, cellAt(screen, 24, column)));
        }
    }
}

// Byte 0 is left out, as it shows as a blank and has no picture to send. The other 32 stand side
// by side in one colour, so their NUL pairs must follow each other with nothing in between.
TEST(Renderer, DoorWayTerminalsGetTheExactGlyphsOfControlBytes) {
    std::string controls;
    for (int byte = 1; byte < 32; ++byte) controls += static_cast<char>(byte);
    controls += '\x7F';
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    for (std::size_t i = 0; i < controls.size(); ++i)
        screen.cells[cellIndex(3, 1 + static_cast<int>(i))] = Cell{static_cast<std::uint8_t>(controls[i]), 0x07, true};
    Session session(doorWayOptions);
    std::string bytes = session.frame(screen);
    std::string expected;
    for (char c : controls) expected += std::string(1, '\0') + c;
    EXPECT_TRUE(contains(bytes, expected));
    for (std::size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(session.terminal.at(3, 1 + static_cast<int>(i)).glyph, static_cast<std::uint8_t>(controls[i]));
    EXPECT_EQ(differences(session, screen), "");
}

TEST(RendererOnLibvterm, ErasesUseTheSelectedBackground) {
    VtermTerminal terminal(utf8Options);
    // Checks the test's own terminal, with bytes written by hand. Everything is cleared to 0x1E,
    // then 0x27 is selected and used for three erases: columns 3 to 5 of row 5, 70 to 80 of row 6,
    // and 1 to 5 of row 7. The cells just past the first and the last erase must still be 0x1E.
    terminal.feed("\x1B[0;44;93m\x1B[2J\x1B[5;10Hab\x1B[0;42;37m\x1B[5;3H\x1B[3X\x1B[6;70H\x1B[K\x1B[7;5H\x1B[1K");
    EXPECT_EQ(terminal.cell(1, 1).second, 0x1E) << "ED";
    EXPECT_EQ(terminal.cell(5, 3).second, 0x27) << "ECH";
    EXPECT_EQ(terminal.cell(5, 6).second, 0x1E) << "ECH stops after its count";
    EXPECT_EQ(terminal.cell(6, 80).second, 0x27) << "EL to the end";
    EXPECT_EQ(terminal.cell(7, 1).second, 0x27) << "EL from the start";
    EXPECT_EQ(terminal.cell(7, 6).second, 0x1E);
}

// The ANSI.SYS model itself: what it takes and what it shows as text.
TEST(AnsiSysTerminal, ActsOnItsSetAndShowsTheRestAsText) {
    // `junk` is the number of sequence bytes shown as text. For a sequence outside the set that is
    // its whole length, and the cursor moves on by as much: ESC[5X takes 4 cells and ends in
    // column 5. In the REP case the 'A' is real text, so junk is 4 but the column is 6.
    struct Case {
        const char* name;
        const char* bytes;
        int junk;
        int row, column;
        std::uint8_t attribute;  // of cell 1,1
    } cases[] = {
        {"CUP and glyph", "\x1B[3;4HZ", 0, 3, 5, 0x07},
        {"relative moves", "\x1B[5B\x1B[3C\x1B[2A\x1B[D", 0, 4, 3, 0x07},
        {"SGR, ED homes", "\x1B[0;1;5;44;33m\x1B[2J", 0, 1, 1, 0x9E},
        {"save and restore", "\x1B[7;7H\x1B[s\x1B[H\x1B[u", 0, 7, 7, 0x07},
        {"EL 0", "\x1B[44m\x1B[K", 0, 1, 1, 0x17},
        {"ECH", "\x1B[5X", 4, 1, 5, 0x07},
        {"EL 1", "\x1B[1K", 4, 1, 5, 0x07},
        {"DECSTBM", "\x1B[1;24r", 7, 1, 8, 0x07},
        {"DECTCEM", "\x1B[?25l", 6, 1, 7, 0x07},
        {"SGR 22", "\x1B[22m", 5, 1, 6, 0x07},
        {"SGR 94", "\x1B[94m", 5, 1, 6, 0x07},
        {"REP", "A\x1B[3b", 4, 1, 6, 0x07},
        {"DECSCUSR", "\x1B[4 q", 5, 1, 6, 0x07},
        {"a control byte", "\x01", 1, 1, 2, 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts the bytes at three places, before the start, after ESC[ and within the parameters,
        // because a connection may deliver a sequence in parts. The terminal has to keep what it
        // has read until the rest comes, and the result must be the same.
        for (std::size_t split : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
            AnsiSysTerminal terminal;
            std::string_view bytes = c.bytes;
            split = std::min(split, bytes.size());
            feed(terminal, bytes.substr(0, split));
            feed(terminal, bytes.substr(split));
            EXPECT_EQ(junkCells(terminal), c.junk);
            EXPECT_EQ(terminal.row, c.row);
            EXPECT_EQ(terminal.column, c.column);
            EXPECT_EQ(terminal.at(1, 1).attribute, c.junk ? 0x07 : c.attribute);
        }
    }
    AnsiSysTerminal terminal;
    feed(terminal, "\x1B[?7l");
    EXPECT_EQ(terminal.at(1, 1).glyph, 0x1B) << "ESC shows as its glyph";
    EXPECT_EQ(terminal.at(1, 2).glyph, '[');
    // A glyph in the last cell makes this terminal wrap and scroll at once, so the 'Z' ends up a
    // row higher. It has no way to switch wrapping off, which is why the comparison below excuses
    // that cell.
    feed(terminal, "\x1B[25;80HZ");
    EXPECT_EQ(terminal.scrolls, 1) << "the last cell scrolls the screen";
    EXPECT_EQ(terminal.at(24, 80).glyph, 'Z');
    feed(terminal, "\x1B[26;1H");
    EXPECT_EQ(terminal.clampedMoves, 1);
    EXPECT_EQ(terminal.row, 25);
}

// The queries beyond CPR's request: text on DOS's ANSI.SYS, taken by Qodem's ANSI mode.
TEST(AnsiSysTerminal, QueriesAreTextOrTakenAsTheTerminalChooses) {
    // The answer of the ANSI.SYS set is checked through three functions that must agree: the
    // terminal's screen, inAnsiSysSet, and ansiSysAnswer. A query that is not taken shows all its
    // bytes, 3 for ESC[c and 4 for ESC[0c, and gets no answer.
    struct Case {
        const char* name;
        const char* parameters;
        char final;
        AnsiSysQueries queries;
        int junk;  // the sequence's bytes shown, or none
        std::string answer;
    } cases[] = {
        {"CPR's request, DOS", "6", 'n', AnsiSysQueries::DosAnsiSys, 0, "\x1B[3;4R"},
        {"CPR's request, Qodem", "6", 'n', AnsiSysQueries::Qodem, 0, "\x1B[3;4R"},
        {"DA1, DOS", "", 'c', AnsiSysQueries::DosAnsiSys, 3, ""},
        {"DA1 0, DOS", "0", 'c', AnsiSysQueries::DosAnsiSys, 4, ""},
        {"DA1, Qodem", "", 'c', AnsiSysQueries::Qodem, 0, std::string("\x1B[?\0", 4)},
        {"DA1 0, Qodem", "0", 'c', AnsiSysQueries::Qodem, 0, std::string("\x1B[?\0", 4)},
        {"DSR 5, DOS", "5", 'n', AnsiSysQueries::DosAnsiSys, 4, ""},
        {"DSR 5, Qodem", "5", 'n', AnsiSysQueries::Qodem, 0, ""},
        {"DA2, Qodem", ">", 'c', AnsiSysQueries::Qodem, 4, ""},
        {"DSR 1, Qodem", "1", 'n', AnsiSysQueries::Qodem, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsiSysTerminal terminal(25, 80, c.queries);
        feed(terminal, "\x1B[3;4H");
        feed(terminal, std::string("\x1B[") + c.parameters + c.final);
        EXPECT_EQ(junkCells(terminal), c.junk);
        EXPECT_EQ(terminal.column, 4 + c.junk) << "only text moves the cursor";
        EXPECT_EQ(inAnsiSysSet(c.parameters, c.final, c.queries), c.junk == 0);
        EXPECT_EQ(ansiSysAnswer(c.parameters, c.final, c.queries, 3, 4), c.answer);
    }
}

RenderOptions ansiSysOptions(BrightColors bright, int rows = screenRows, int columns = screenColumns) {
    // Switches off each sequence the ANSI.SYS terminal would show as text. What stays is CUP,
    // relative moves, ED, the erase to the end of the row, and SGR without 22 and 25. `bright` is
    // still passed on, so that tests can show it makes no difference here.
    RenderOptions options{Charset::Cp437, bright, ControlGlyphs::Lookalike};
    TerminalFeatures& features = options.features;
    features.eraseCharacters = false;
    features.eraseLineStart = false;
    features.scrollRegion = false;
    features.cursorShape = false;
    features.privateModes = false;
    features.repeat = false;
    features.colorsOffAlone = false;
    features.rows = rows;
    features.columns = columns;
    return options;
}

// Depends on row and column together, so a shift by one row or one column changes the letter. No
// value is a blank, so an erase can be told from old content.
std::uint8_t startGlyph(int row, int column) { return static_cast<std::uint8_t>('A' + (row + column) % 26); }

// The view and an ANSI.SYS terminal of the options' size, full of letters the door did not draw.
struct AnsiSysSession {
    explicit AnsiSysSession(RenderOptions renderOptions)
        : options(renderOptions), terminal(renderOptions.features.rows, renderOptions.features.columns) {
        for (int r = 1; r <= terminal.rows; ++r)
            for (int c = 1; c <= terminal.columns; ++c) terminal.at(r, c) = AnsiSysCell{startGlyph(r, c), 0x47};
        // Kept for the test that expects it to be empty; it is fed all the same, since any bytes
        // in it would leave junk on the screen.
        start = startSequence(view, modes, options);
        feed(terminal, start);
    }

    std::string frame(const ScreenModel& screen) {
        int scrolls = static_cast<int>(screen.scrollCount - scrollsSeen);
        scrollsSeen = screen.scrollCount;
        std::string bytes = renderFrame(view, modes, screen, scrolls, options);
        feed(terminal, bytes);
        return bytes;
    }

    RenderOptions options;
    TerminalView view;
    DrawingModes modes;
    AnsiSysTerminal terminal;
    std::string start;
    std::uint64_t scrollsSeen = 0;
};

// Every cell the model knows and the terminal has is shown right, but for a glyph in
// the terminal's last cell, which would scroll it; cells beyond the model hold what
// they held or an ED's blank; with `untouched`, cells the model does not know were
// never written. Nothing out of the terminal's set came, no move went beyond it, and
// a shown cursor is in its place.
std::string ansiSysDifferences(const AnsiSysSession& session, const ScreenModel& screen, bool untouched) {
    const AnsiSysTerminal& terminal = session.terminal;
    std::string report;
    int count = 0;
    auto note = [&](int r, int c, const std::string& what) {
        if (++count <= 8) report += "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + what + "\n";
    };
    for (int r = 1; r <= terminal.rows; ++r) {
        for (int c = 1; c <= terminal.columns; ++c) {
            const AnsiSysCell& shown = terminal.at(r, c);
            // On a terminal larger than the model, the extra cells may hold their old letter or
            // the blank of a full clear. Anything else was drawn where the model has no cell.
            if (r > screenRows || c > screenColumns) {
                if (shown.glyph != ' ' && shown.glyph != startGlyph(r, c)) note(r, c, "drawn beyond the model");
                continue;
            }
            const Cell& model = cellAt(screen, r, c);
            if (!model.known) {
                if (untouched && shown.written) note(r, c, "cell the door did not draw changed");
                continue;
            }
            bool blank = model.glyph == ' ' || model.glyph == 0;
            // Drawing a glyph in the terminal's last cell would scroll everything, so the frame
            // may leave it out. A blank there is still required, as an erase can produce it
            // without a scroll.
            if (r == terminal.rows && c == terminal.columns && !blank) continue;
            if (!shown.written) note(r, c, "not drawn");
            if (!looksAlike(shown.attribute, model)) note(r, c, "attribute " + std::to_string(shown.attribute));
            std::uint8_t expected = model.glyph == 0 ? ' ' : model.glyph;
            // This terminal gets substitutes for control bytes in all tests, so a control byte
            // shown is an error and the exact substitute is left open.
            if (isControlByte(model.glyph) ? isControlByte(shown.glyph) : shown.glyph != expected)
                note(r, c, "glyph " + std::to_string(shown.glyph) + " for " + std::to_string(model.glyph));
        }
    }
    if (count > 8) report += std::to_string(count) + " differences in all\n";
    if (junkCells(terminal) != 0) report += std::to_string(junkCells(terminal)) + " junk cells\n";
    if (terminal.clampedMoves != 0) report += std::to_string(terminal.clampedMoves) + " moves beyond the screen\n";
    // The model's column 81 is shown as 80. A cursor on a cell the terminal does not have is not
    // compared, as there is no place to put it.
    int column = std::min(screen.column, screenColumns);
    if (screen.cursorVisible && screen.row <= terminal.rows && column <= terminal.columns &&
        (terminal.row != screen.row || terminal.column != column))
        report += "cursor at " + std::to_string(terminal.row) + "," + std::to_string(terminal.column) + "\n";
    return report;
}

const BrightColors bothBrightStyles[] = {BrightColors::BoldSgr, BrightColors::AixtermSgr};

TEST(RendererOnAnsiSys, StartAndEndSendOnlyWhatTheSetHas) {
    AnsiSysSession session(ansiSysOptions(BrightColors::AixtermSgr));
    // Autowrap and cursor visibility are private modes, and the set has none, so there is nothing
    // to send at the start.
    EXPECT_EQ(session.start, "");
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    color(screen, 14, 1);
    locateAt(screen, 5, 5);
    printText(screen, "text", PrintEnd::Stay);
    screen.cursorVisible = true;
    screen.cursorShape = CursorShape::Underline;
    session.frame(screen);
    locateAt(screen, 9, 30);
    // The set has no way to hide the cursor, so the frame sends nothing for this, and the new
    // position reaches the terminal with the end sequence.
    screen.cursorVisible = false;
    session.frame(screen);
    feed(session.terminal, endSequence(session.view, session.modes, screen, session.options));
    EXPECT_EQ(ansiSysDifferences(session, screen, false), "");
    EXPECT_EQ(session.terminal.row, 9) << "the end places the cursor";
    EXPECT_EQ(session.terminal.column, 30);
    // The options ask for 90 to 97, which this terminal would show as text. Reading 0x1E here
    // means that SGR 1 was sent instead.
    EXPECT_EQ(session.terminal.at(5, 5).attribute, 0x1E) << "bright as SGR 1 whatever the options say";
}

// Screens as the door draws them: a clear, full screens, scrolls of the print window
// with a status line on row 25, its last cell blank and not, the cursor shown and
// hidden, and a prompt cycling through its colours.
std::vector<std::function<void(ScreenModel&)>> representativeChanges() {
    // The steps are applied in order to one screen, each followed by a frame, so a later one meets
    // what the earlier ones left, such as the status line during the scrolls or the visible cursor
    // during the prompt.
    return {
        [](ScreenModel& s) {
            color(s, 7, 0);
            clearScreen(s);
        },
        fillScreen,
        [](ScreenModel& s) {
            color(s, 15, 4);
            // The '#' lands in the last cell of a 25x80 terminal, the one that cannot take a glyph
            // without a scroll. The scrolls that follow happen with it there, and a later step
            // replaces it with a blank.
            locateAt(s, 25, 1);
            printText(s, std::string(79, '=') + "#", PrintEnd::Stay);
        },
        [](ScreenModel& s) {
            color(s, 10, 0);
            locateAt(s, 24, 1);
            printText(s, "one line scrolls", PrintEnd::NewLine);
        },
        [](ScreenModel& s) {
            locateAt(s, 24, 1);
            for (int line = 0; line < 3; ++line) printText(s, "three lines " + std::to_string(line), PrintEnd::NewLine);
        },
        [](ScreenModel& s) {
            color(s, 7, 1);
            locateAt(s, 25, 80);
            printText(s, " ", PrintEnd::Stay);
        },
        [](ScreenModel& s) {
            s.cursorVisible = true;
            locateAt(s, 12, 40);
        },
        [](ScreenModel& s) {
            // All fifteen colours are drawn before the next frame, so just the last one reaches
            // the terminal: a frame sends the state of the model, not its history.
            for (int colour = 1; colour <= 15; ++colour) {
                color(s, colour, 0);
                locateAt(s, 17, 40);
                printText(s, "Hit any key", PrintEnd::Stay);
            }
        },
        [](ScreenModel& s) {
            color(s, 28, 2);
            locateAt(s, 17, 40);
            printText(s, "blinking", PrintEnd::Stay);
            color(s, 3, 2);
            printText(s, " then steady", PrintEnd::Stay);
        },
        [](ScreenModel& s) {
            s.cursorVisible = false;
            locateAt(s, 24, 1);
            // The first 80 letters fill row 24 without a scroll, and each further string wraps and
            // scrolls first. That makes 29 scrolls, more than the 24 rows of the window.
            for (int line = 0; line < 30; ++line) printText(s, std::string(80, 'a' + line % 26), PrintEnd::Stay);
        },
        [](ScreenModel& s) {
            color(s, 14, 5);
            clearScreen(s);
        },
    };
}

TEST(RendererOnAnsiSys, RepresentativeFramesShowTheModelAndNothingElse) {
    for (BrightColors bright : bothBrightStyles) {
        for (auto [rows, columns] :
             {std::pair{25, 80}, std::pair{24, 80}, std::pair{25, 40}, std::pair{20, 60}, std::pair{50, 132}}) {
            SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns) +
                         (bright == BrightColors::BoldSgr ? " bold" : " aixterm"));
            AnsiSysSession session(ansiSysOptions(bright, rows, columns));
            ScreenModel screen = unknownScreen();
            int step = 0;
            for (const auto& change : representativeChanges()) {
                SCOPED_TRACE(step++);
                change(screen);
                session.frame(screen);
                ASSERT_EQ(ansiSysDifferences(session, screen, false), "");
                ASSERT_EQ(session.frame(screen), "");
            }
        }
    }
}

TEST(RendererOnAnsiSys, RandomDrawingStaysInStep) {
    for (BrightColors bright : bothBrightStyles) {
        for (auto [rows, columns] : {std::pair{25, 80}, std::pair{24, 80}, std::pair{50, 132}}) {
            SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns) +
                         (bright == BrightColors::BoldSgr ? " bold" : " aixterm"));
            AnsiSysSession session(ansiSysOptions(bright, rows, columns));
            ScreenModel screen = unknownScreen();
            // With every cell known, a frame is free to redraw or erase anything, so the run tests
            // that freedom. What happens to unknown cells is the matter of the next test.
            clearScreen(screen);
            std::uint32_t state = 4242;
            auto next = [&](std::uint32_t bound) {
                state = state * 1103515245u + 12345u;
                return (state >> 8) % bound;
            };
            for (int step = 0; step < 400; ++step) {
                randomOperations(screen, next);
                SCOPED_TRACE(step);
                session.frame(screen);
                ASSERT_EQ(ansiSysDifferences(session, screen, false), "");
                ASSERT_EQ(session.frame(screen), "");
            }
        }
    }
}

TEST(RendererOnAnsiSys, CellsNotDrawnStayUntouchedOrMoveWithTheWholeScreen) {
    struct Case {
        const char* name;
        // Without a scroll region a line feed on the last row moves all 25 rows, row 25 included.
        // That is allowed only if row 25 can be drawn again from the model; if it is unknown, its
        // content would be lost, and the changed rows have to be redrawn in place instead.
        bool statusLine;  // row 25 known in full: scrolling the whole screen costs less than drawing again
        int terminalScrolls;
    } cases[] = {
        {"row 25 known", true, 1},
        {"row 25 not known", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsiSysSession session(ansiSysOptions(BrightColors::BoldSgr));
        ScreenModel screen = unknownScreen();
        // Even rows are full and odd rows stay unknown, so known and unknown rows alternate and a
        // scroll moves each onto the place of the other.
        for (int row = 2; row <= windowLastRow; row += 2) {
            locateAt(screen, row, 1);
            printText(screen, std::string(80, static_cast<char>('a' + row)), PrintEnd::Stay);
        }
        if (c.statusLine) {
            locateAt(screen, 25, 1);
            // The last cell gets a blank, since a glyph there would scroll the terminal.
            printText(screen, std::string(79, '-') + " ", PrintEnd::Stay);
        }
        session.frame(screen);
        ASSERT_EQ(ansiSysDifferences(session, screen, true), "");
        locateAt(screen, 24, 1);
        printText(screen, "", PrintEnd::NewLine);
        // Taken after the model has scrolled but before the frame is sent, so it holds the
        // terminal as the frame finds it.
        std::vector<AnsiSysCell> before = session.terminal.cells;
        session.frame(screen);
        EXPECT_EQ(session.terminal.scrolls, c.terminalScrolls);
        EXPECT_EQ(ansiSysDifferences(session, screen, false), "");
        // Each cell the model does not know shows what it showed before the frame,
        // moved up a row where the whole screen scrolled.
        int moved = 0;
        for (int row = 1; row <= screenRows; ++row) {
            for (int column = 1; column <= screenColumns; ++column) {
                if (cellAt(screen, row, column).known) continue;
                // The row this cell came from. It stays within the 25 rows: in the case that
                // scrolls, row 25 is known and so has been passed over above.
                int origin = row + c.terminalScrolls;
                const AnsiSysCell& then = before[static_cast<std::size_t>(cellIndex(origin, column))];
                const AnsiSysCell& now = session.terminal.at(row, column);
                if (now.glyph != then.glyph || now.attribute != then.attribute || now.written != then.written) ++moved;
            }
        }
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(session.frame(screen), "");
    }
}

// Terminals of other sizes with the VT set, libvterm as the terminal: what the
// terminal has shows the model's top-left corner, and nothing lands elsewhere.
TEST(Renderer, TerminalsOfOtherSizesShowTheTopLeftOfTheModel) {
    for (auto [rows, columns] : {std::pair{24, 80}, std::pair{25, 40}, std::pair{20, 80}, std::pair{50, 132}}) {
        for (const RenderOptions& base : {utf8Options, cp437Options}) {
            RenderOptions options = base;
            options.features.rows = rows;
            // Session and its comparison expect 25x80, so this test keeps the view, the modes and
            // the scroll count itself, in the same order of steps: start sequence, then a frame
            // after each batch of drawing.
            options.features.columns = columns;
            SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns) + " " + describe(options));
            VtermTerminal vterm(options, rows, columns);
            TerminalView view;
            DrawingModes modes;
            vterm.feed(startSequence(view, modes, options));
            ScreenModel screen = unknownScreen();
            clearScreen(screen);
            std::uint32_t state = 777;
            auto next = [&](std::uint32_t bound) {
                state = state * 1103515245u + 12345u;
                return (state >> 8) % bound;
            };
            std::uint64_t scrollsSeen = 0;
            for (int step = 0; step < 300; ++step) {
                randomOperations(screen, next);
                SCOPED_TRACE(step);
                int scrolls = static_cast<int>(screen.scrollCount - scrollsSeen);
                scrollsSeen = screen.scrollCount;
                vterm.feed(renderFrame(view, modes, screen, scrolls, options));
                std::string report;
                for (int r = 1; r <= std::min(rows, screenRows); ++r) {
                    for (int c = 1; c <= std::min(columns, screenColumns); ++c) {
                        const Cell& model = cellAt(screen, r, c);
                        auto [glyph, attribute] = vterm.cell(r, c);
                        // Neither of the two base options uses the NUL prefix, so the charset
                        // alone decides whether substitutes are expected. Every cell has been
                        // known since the clear, hence no test for that.
                        bool lookalike = options.charset == Charset::Cp437 && isControlByte(model.glyph);
                        std::uint8_t expected = model.glyph == 0 ? ' ' : model.glyph;
                        // The report stops growing at about 400 characters, which is enough to see
                        // where a failure begins.
                        if (!((lookalike || glyph == expected) && looksAlike(attribute, model)) && report.size() < 400)
                            report += "row " + std::to_string(r) + " column " + std::to_string(c) + "\n";
                    }
                }
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= columns; ++c)
                        if ((r > screenRows || c > screenColumns) && vterm.cell(r, c).first != ' ' &&
                            report.size() < 400)
                            report += "drawn beyond the model at " + std::to_string(r) + "," + std::to_string(c) + "\n";
                ASSERT_EQ(report, "");
                ASSERT_EQ(renderFrame(view, modes, screen, 0, options), "");
            }
        }
    }
}

// A 40x12 window: while the caller types on a row the window lacks, the cursor is
// hidden rather than left showing at its last place; back on a row it has, it shows.
TEST(Renderer, CursorOffTheTerminalIsHiddenNotLeftWhereItStood) {
    RenderOptions options = utf8Options;
    options.features.rows = 12;
    options.features.columns = 40;
    TerminalView view;
    DrawingModes modes;
    // Called for what it does to the view and the modes; no terminal reads the bytes in this test.
    startSequence(view, modes, options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    screen.cursorVisible = true;
    locateAt(screen, 5, 10);
    std::string bytes = renderFrame(view, modes, screen, 0, options);
    EXPECT_TRUE(contains(bytes, "\x1B[?25h")) << bytes;
    locateAt(screen, 18, 10);
    printText(screen, "typed", PrintEnd::Stay);
    bytes = renderFrame(view, modes, screen, 0, options);
    EXPECT_TRUE(contains(bytes, "\x1B[?25l")) << bytes;
    EXPECT_FALSE(view.cursorVisible);
    // Says that no frame is due although the model's cursor is visible and the view's is not.
    // Otherwise the caller's loop would find something to send for as long as the cursor stays off
    // the window.
    EXPECT_TRUE(cursorUpToDate(view, modes, screen, options));
    locateAt(screen, 6, 1);
    bytes = renderFrame(view, modes, screen, 0, options);
    EXPECT_TRUE(contains(bytes, "\x1B[?25h")) << bytes;
    EXPECT_TRUE(view.cursorVisible);
}

TEST(Renderer, CursorOnARowTheTerminalLacksIsNotPlaced) {
    RenderOptions options = utf8Options;
    options.features.rows = 24;
    TerminalView view;
    DrawingModes modes;
    startSequence(view, modes, options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    renderFrame(view, modes, screen, 0, options);
    screen.cursorVisible = true;
    locateAt(screen, 25, 10);
    std::string bytes = renderFrame(view, modes, screen, 0, options);
    // Looks for the beginning of a CUP to row 25. The sequences for cursor visibility have a '?'
    // after the bracket and so do not match.
    EXPECT_FALSE(contains(bytes, "\x1B[25")) << bytes;
    EXPECT_TRUE(cursorUpToDate(view, modes, screen, options)) << "nothing more to send for it";
    EXPECT_FALSE(contains(endSequence(view, modes, screen, options), "\x1B[25"));
}

// cursorUpToDate must agree with what renderFrame would do: not up to date before the frame if
// something is to be sent, up to date after it, and again not once the cursor moves.
TEST(Renderer, CursorUpToDateWhenAFrameWouldSendNothingForIt) {
    struct Case {
        const char* name;
        RenderOptions options;
        bool visible;
        int row, column;
        CursorShape shape;
    } cases[] = {
        {"shown", utf8Options, true, 5, 81, CursorShape::Normal},
        {"shown in another shape", utf8Options, true, 6, 3, CursorShape::Underline},
        {"hidden", utf8Options, false, 9, 9, CursorShape::HalfBlock},
        {"hidden on ANSI.SYS", ansiSysOptions(BrightColors::BoldSgr), false, 2, 2, CursorShape::Normal},
        {"shaped on ANSI.SYS", ansiSysOptions(BrightColors::BoldSgr), true, 2, 2, CursorShape::Underline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        DrawingModes modes;
        startSequence(view, modes, c.options);
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        renderFrame(view, modes, screen, 0, c.options);
        screen.cursorVisible = c.visible;
        screen.row = c.row;
        screen.column = c.column;
        screen.cursorShape = c.shape;
        bool visibilityChanges = c.visible && c.options.features.privateModes;
        // Comes down to whether the cursor is hidden. After the clear the terminal's cursor is at
        // home and hidden where it can be, so a visible one elsewhere needs a move at least, while
        // a hidden one needs nothing, even on ANSI.SYS, which cannot hide it.
        EXPECT_EQ(cursorUpToDate(view, modes, screen, c.options), !visibilityChanges && !c.visible);
        renderFrame(view, modes, screen, 0, c.options);
        EXPECT_TRUE(cursorUpToDate(view, modes, screen, c.options));
        // Picks a row that differs from the case's own, so the position has surely changed.
        screen.row = c.row == 1 ? 2 : 1;
        EXPECT_EQ(cursorUpToDate(view, modes, screen, c.options), !c.visible);
    }
}

// Colours change by the parameters that differ; bright and blink go off by SGR 22
// and 25 where the terminal has them, else by SGR 0 and every colour again.
TEST(Renderer, ColourChangesSendWhatDiffers) {
    struct Case {
        std::uint8_t from, to;
        bool offAlone;
        BrightColors bright;
        const char* sgr;
    } cases[] = {
        {0x07, 0x02, true, BrightColors::BoldSgr, "\x1B[32m"},
        {0x07, 0x0A, true, BrightColors::BoldSgr, "\x1B[32;1m"},
        {0x0A, 0x02, true, BrightColors::BoldSgr, "\x1B[22;32m"},
        {0x0A, 0x02, false, BrightColors::BoldSgr, "\x1B[0;40;32m"},
        {0x0A, 0x0C, false, BrightColors::BoldSgr, "\x1B[31m"},
        {0x07, 0x17, true, BrightColors::BoldSgr, "\x1B[44m"},
        {0x07, 0x87, true, BrightColors::BoldSgr, "\x1B[5m"},
        {0x87, 0x07, true, BrightColors::BoldSgr, "\x1B[25m"},
        {0x87, 0x07, false, BrightColors::BoldSgr, "\x1B[0;40;37m"},
        {0x07, 0x0A, true, BrightColors::AixtermSgr, "\x1B[92m"},
        {0x0A, 0x02, false, BrightColors::AixtermSgr, "\x1B[32m"},
        {0x1F, 0x4E, true, BrightColors::AixtermSgr, "\x1B[41;93m"},
        {0x9E, 0x07, true, BrightColors::BoldSgr, "\x1B[0;40;37m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + (c.offAlone ? "" : " without 22/25"));
        RenderOptions options{Charset::Cp437, c.bright};
        options.features.colorsOffAlone = c.offAlone;
        Session session(options);
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        // The first frame draws a glyph in the old attribute, which leaves those colours selected
        // and the cursor on 5,6. The second glyph goes exactly there, so its frame holds no move
        // and the bytes are the colour change and the letter.
        screen.cells[cellIndex(5, 5)] = Cell{'a', c.from, true};
        session.frame(screen);
        screen.cells[cellIndex(5, 6)] = Cell{'b', c.to, true};
        EXPECT_EQ(session.frame(screen), std::string(c.sgr) + "b");
        EXPECT_EQ(differences(session, screen), "");
    }
}

TEST(Renderer, BlanksDifferingOnlyInForegroundAreNotSentAgain) {
    Session session(utf8Options);
    ScreenModel screen = unknownScreen();
    color(screen, 7, 0);
    clearScreen(screen);
    session.frame(screen);
    // A prompt behind blanks in another foreground: one move reaches its first glyph.
    color(screen, 9, 0);
    locateAt(screen, 17, 40);
    printText(screen, std::string(17, ' ') + "Hit", PrintEnd::Stay);
    // The 17 blanks cover columns 40 to 56 and look no different from what is there, so the frame
    // goes straight to column 57. The colour is sent there, where a glyph first needs it.
    EXPECT_EQ(session.frame(screen), "\x1B[17;57H\x1B[94mHit");
    EXPECT_EQ(differences(session, screen), "");
    // The view keeps what the terminal shows: a glyph put on those blanks later gets its colour.
    screen.cells[cellIndex(17, 45)] = Cell{'x', 0x07, true};
    session.frame(screen);
    EXPECT_EQ(differences(session, screen), "");
    EXPECT_EQ(session.terminal.at(17, 45).attribute, 0x07);
}

TEST(Renderer, WordsRedrawnInANewColourGoOnThroughTheirBlanks) {
    // The attention prompt's pass: the same words again in the next colour. Each blank
    // between them is a space written through, never a move around it.
    for (RenderOptions options : {utf8Options, cp437Options}) {
        Session session(options);
        ScreenModel screen = unknownScreen();
        color(screen, 7, 0);
        clearScreen(screen);
        locateAt(screen, 18, 1);
        printText(screen, "  Hit any  key", PrintEnd::Stay);
        session.frame(screen);
        color(screen, 10, 0);
        locateAt(screen, 18, 1);
        printText(screen, "  Hit any  key", PrintEnd::Stay);
        std::string bytes = session.frame(screen);
        // The cursor stands on the same row after the last pass, so the way back is a relative
        // move, shorter than a CUP. The first 'H' in the bytes is thus the one of "Hit" and not
        // the end of a CUP, and the two leading blanks are skipped.
        EXPECT_EQ(bytes.substr(bytes.find('H')), "Hit any  key");
        EXPECT_EQ(bytes.find("\x1B[", bytes.find('H')), std::string::npos) << "no sequence after the first glyph";
        EXPECT_EQ(differences(session, screen), "");
    }
}

// The rule line is 78 glyphs of 3 bytes in UTF-8: 234, and with the 6 of ESC[9;2H that makes the
// limit of 240. With REP the same line takes a move, one glyph and ESC[77b, well below 20.
TEST(Renderer, RunsOfOneGlyphGoAsRepeats) {
    struct Case {
        const char* name;
        RenderOptions options;
        std::size_t mostBytes;
    } cases[] = {
        {"UTF-8", withRepeat(utf8Options), 20},
        {"CP437", withRepeat(cp437Options), 20},
        {"UTF-8 without REP", utf8Options, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.options);
        VtermTerminal vterm(c.options);
        TerminalView startView;
        DrawingModes startModes;
        vterm.feed(startSequence(startView, startModes, c.options));
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        vterm.feed(session.frame(screen));
        locateAt(screen, 9, 2);
        printText(screen, std::string(78, '\xC4'), PrintEnd::Stay);  // a rule line
        std::string bytes = session.frame(screen);
        vterm.feed(bytes);
        EXPECT_LE(bytes.size(), c.mostBytes);
        // No glyph on this screen is a 'b', so the letter can come from a REP alone.
        EXPECT_EQ(contains(bytes, "b"), c.options.features.repeat);
        EXPECT_EQ(differences(session, screen), "");
        EXPECT_EQ(vtermDifferences(vterm, screen, c.options), "");
    }
}

// Text redrawn in a new colour goes on a byte a glyph where the cursor stands, until a
// run of one glyph that REP makes shorter: from five repeats on, as REP's four bytes are.
TEST(Renderer, RepeatsWithinRedrawnTextOnlyWhereTheyAreShorter) {
    for (int repeats = 0; repeats <= 8; ++repeats) {
        SCOPED_TRACE(testing::Message() << repeats << " repeats");
        RenderOptions options = withRepeat(cp437Options);
        Session session(options);
        VtermTerminal vterm(options);
        TerminalView startView;
        DrawingModes startModes;
        vterm.feed(startSequence(startView, startModes, options));
        ScreenModel screen = unknownScreen();
        clearScreen(screen);
        // One 'x' to be repeated and then `repeats` more, with other letters on both sides, so the
        // run has a clear start and end and the text after it shows that the cursor came out
        // right.
        std::string text = "ab" + std::string(static_cast<std::size_t>(repeats) + 1, 'x') + "cd";
        locateAt(screen, 5, 3);
        printText(screen, text, PrintEnd::Stay);
        vterm.feed(session.frame(screen));
        setColor(screen, 12, 0);
        locateAt(screen, 5, 3);
        printText(screen, text, PrintEnd::Stay);
        std::string bytes = session.frame(screen);
        vterm.feed(bytes);
        // With four repeats, ESC[4b and the plain letters are equally long, and the letters are
        // kept. With five, REP saves the first byte.
        std::string glyphs = repeats >= 5 ? "abx\x1B[" + std::to_string(repeats) + "bcd" : text;
        EXPECT_TRUE(contains(bytes, glyphs)) << testing::PrintToString(bytes);
        EXPECT_EQ(differences(session, screen), "");
        EXPECT_EQ(vtermDifferences(vterm, screen, options), "");
    }
}

// The start sequence has hidden the cursor and switched autowrap off. The frame shows the cursor,
// so the end must not show it again, while autowrap is left for the end to restore. Searching from
// the front and from the back finds the same place if a sequence occurs once, or not at all, which
// the check after it rules out for the cursor.
TEST(Renderer, EachModeIsSentOnce) {
    Session session(utf8Options);
    ScreenModel screen = unknownScreen();
    clearScreen(screen);
    screen.cursorVisible = true;
    std::string all = session.frame(screen) + endSequence(session.view, session.modes, screen, session.options);
    EXPECT_EQ(all.find("\x1B[?25h"), all.rfind("\x1B[?25h"));
    EXPECT_NE(all.find("\x1B[?25h"), std::string::npos);
    EXPECT_EQ(all.find("\x1B[?7h"), all.rfind("\x1B[?7h"));
    session.terminal.feed(all);
    EXPECT_TRUE(session.terminal.cursorVisible);
    EXPECT_TRUE(session.terminal.autowrap);
}

}  // namespace
}  // namespace qgate
