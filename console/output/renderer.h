// The bytes that bring a terminal in line with the screen model. Pure: it
// compares the model with what the terminal shows as far as the door knows
// (the view) and returns one frame for the terminal layer to write at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/output/screen_model.h"
#include "console/terminal/terminal_profile.h"

namespace qgate {

// What the terminal shows, as far as the door knows. A default view knows
// nothing; after an external command has drawn, the console starts a new one
// (startNewView). The modes the door draws in, autowrap and the scroll region, are
// not the view's but the terminal state's (DrawingModes in TerminalProfile::learnt):
// the functions here take them beside the view, and are their one writer.
struct TerminalView {
    std::array<Cell, cellCount> cells{};    // known = false: not drawn by the door
    std::optional<std::uint8_t> attribute;  // the colours in effect, as a PC attribute
    int row = 0;                            // 0: the cursor position is unknown
    int column = 0;
    bool cursorVisible = true;
    // Empty: the shape the terminal had, which stands for the normal shape.
    std::optional<CursorShape> shape;
    // Rows whose cells the view holds exactly as the model held them
    // after the last frame, and the glyphs on each (0xFF: not counted yet): with the
    // model's damage a frame passes over them unless the model changed them since.
    RowMask settledRows = 0;
    std::array<std::uint8_t, screenRows> rowGlyphs{};
};

// What the model's damage tells a frame. Unknown: the model may have changed anywhere,
// so every row is compared. Damage: every cell the model changed since the view was
// last brought up to date with it is in `screen.damage.cells`, so the rows the view
// holds settled and the damage does not touch are passed over without a look.
enum class ModelChanges { Unknown, Damage };

// Bytes that bring the terminal from `view` and `modes` to `screen`, after `scrolls`
// scrolls of rows 1-24 that the model made since the last frame; updates both.
// Of the ways to get there it sends the shortest it finds: erases (made with the
// blank's colours selected, for terminals with back-colour erase) over blanks
// the model knows, relative cursor moves where they are shorter than CUP, SGR
// with only the colours that change, REP for runs of one glyph where the
// terminal has it. Cells compare as the caller sees them: a blank shows its
// background and blink, not its foreground. Cells the model does not know are
// never written or erased, and nothing goes to a row or column the terminal
// lacks. Only sequences in `options.features` are sent; without private modes
// the bright colours are SGR 1 with 30-37 whatever `options.bright` says (the
// ANSI.SYS class has no 90-97), autowrap stays on, so the terminal's last cell
// is only ever erased, and the cursor cannot be hidden. Without DECSTBM the print
// window scrolls as the terminal's whole screen where its row 25 is the model's,
// known in full, and that is shorter than drawing the moved rows again.
std::string renderFrame(TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                        const RenderOptions& options, ModelChanges changes = ModelChanges::Unknown);
// The same into `out`, which it clears first: a buffer kept from frame to frame keeps
// its room, so a frame costs no allocation.
void renderFrame(std::string& out, TerminalView& view, DrawingModes& modes, const ScreenModel& screen, int scrolls,
                 const RenderOptions& options, ModelChanges changes = ModelChanges::Unknown);

// True when a frame would send nothing for the cursor: shown or hidden, placed and
// shaped as the model has it, as far as the terminal can show that (a cursor on a
// row or column the terminal lacks is not placed; without DECTCEM or DECSCUSR the
// view takes the state wanted).
bool cursorUpToDate(const TerminalView& view, const DrawingModes& modes, const ScreenModel& screen,
                    const RenderOptions& options);

// At the console's start: autowrap off, cursor hidden, where the terminal has
// those private modes; nothing otherwise. Pass the options the frames get (the
// default stands for a VT-class terminal of 80x25).
std::string startSequence(TerminalView& view, DrawingModes& modes, const RenderOptions& options = {});
// At the end, and before an external command: scroll region reset, colours
// reset, the cursor at the model's position with its normal shape and shown,
// autowrap on; each only where the terminal has it and the view and the modes
// do not show it already. Pass the options the frames get.
enum class CursorAtEnd {
    ModelPosition,  // moved to the model's cursor
    WhereItIs,      // left where text written past the model put it
};
std::string endSequence(TerminalView& view, DrawingModes& modes, const ScreenModel& screen,
                        const RenderOptions& options = {}, CursorAtEnd cursorAt = CursorAtEnd::ModelPosition);

// A view of a terminal that shows nothing the door knows of, in modes it does not know:
// after an external command has drawn, or once the terminal is drawn in another way.
void startNewView(TerminalView& view, DrawingModes& modes);
// A scroll region the door never set is the terminal's own: an unknown region is
// taken as none, so that the end does not send DECSTBM, which homes the cursor.
void leaveUnknownRegion(DrawingModes& modes);

// Something other than the frames wrote over these cells of a row: the view no longer
// knows them, and the next frame draws what the model holds there.
void forgetCells(TerminalView& view, int row, int firstColumn, int lastColumn);

// CUP to row, column, with the parameters that default to 1 left out.
std::string cursorPosition(int row, int column);

// SGR setting every colour of a PC attribute byte: 0, then 5 for blink, then
// 40-47 for the background, then the foreground as 30-37 (followed by 1 for
// colours 8-15 with BoldSgr) or as 90-97 for colours 8-15 with AixtermSgr.
std::string graphicRendition(std::uint8_t attribute, BrightColors bright);

}  // namespace qgate
