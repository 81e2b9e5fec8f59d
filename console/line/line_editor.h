// The reply line editor: one reply typed and edited in place on the screen
// model. Pure: waiting for keys, the pause, the printer echo and the stream
// belong to inputLine, which drives this editor one key at a time.
#pragma once

#include <cstdint>
#include <string>

#include "console/input/key_event.h"
#include "console/output/screen_model.h"

namespace qgate {

inline constexpr int replyMaxLength = 255;
inline constexpr int batchCapacity = 16;

struct LineEditor {
    std::string reply;  // codes 1 to 255, never 0
    int cursor = 0;     // 0 to reply length: the character at the cursor has this index
    bool insertMode = false;
    std::string batch;  // typed characters not yet put into the reply
    // Where the reply's first character stands; the window moves it up one row
    // for every scroll after startScrollCount.
    int startRow = 1;
    int startColumn = 1;
    std::uint64_t startScrollCount = 0;
};

enum class EditAction {
    Continue,  // wait for the next key
    Enter,     // the reply is finished: call finishEnter
    Break,     // Ctrl+C or the break key: call finishBreak, then the break end
};

// A fresh reply at the screen cursor, which must stand right after the prompt.
// From column 81 the reply starts in column 1 of the next row (scrolling on row 24).
void startEditor(LineEditor& editor, ScreenModel& screen);

// Acts on one key. A typed character only joins the batch (a full batch is put
// in first); every other key puts the batch in before it acts. Ctrl+T switches
// screen.functionKeyLine itself. A character key of code 0, which only
// redirected input delivers, is typed as 254.
EditAction editKey(LineEditor& editor, ScreenModel& screen, const KeyEvent& key);

// Puts the batch into the reply and shows the change; rings the bell and drops
// the whole batch when the reply would pass 255 characters.
void putBatch(LineEditor& editor, ScreenModel& screen);

// After Enter: the batch goes in, the cursor moves to the end of the reply, and
// the screen cursor returns to where Enter was pressed, so later output starts
// there. Returns the cursor index at Enter (after the batch went in): the stream
// gets the reply from that index on, then the whole reply.
int finishEnter(LineEditor& editor, ScreenModel& screen);

// After Ctrl+C or the break key: the batch goes in and the cursor, on the
// screen too, moves to the end of the reply, where "*Break*" follows.
void finishBreak(LineEditor& editor, ScreenModel& screen);

// The cursor shape to show while the editor waits for a key.
CursorShape cursorShapeFor(const LineEditor& editor);

}  // namespace qgate
