// What the door's output did to the caller's screen, as far as qgate-call's
// own lines at the end need it: where the cursor is, the lowest row that still
// holds the door's text, and the door's lines a SysOp must see again (its
// error report, a failed download's line and the transfer program's last line
// before it). A rough follower, not a terminal: it reads the cursor motions,
// erases and line ends a door sends; scroll regions count as the whole screen.
#pragma once

#include <string>
#include <string_view>

namespace qgate::call {

// Rows count from where the cursor stood when the call began, until the door
// places the cursor on the screen itself (a cursor position, an erase of the
// whole screen, a scroll region): then they are the screen's.
struct ScreenPlace {
    int row = 1;
    int column = 1;
    int lowestText = 0;  // the lowest row with the door's text on it, 0 for none
    bool absolute = false;
};

struct DoorScreen {
    int rows = 25;
    int columns = 80;
    ScreenPlace place{};
    ScreenPlace saved{};       // DECSC, CSI s
    ScreenPlace mainScreen{};  // while the alternate screen is shown
    bool alternate = false;
    bool autowrap = true;
    bool wrapPending = false;
    // A sequence being read across reads.
    enum class State { Ground, Escape, Csi, String, StringEscape, Charset } state = State::Ground;
    std::string parameters;
    // The door's text, line by line.
    std::string line;
    std::string lastLine;      // the last line with text that is neither of the two below
    std::string errorReport;   // "File not found in module QGATE    at address ...", the last one
    std::string failedLine;    // the last "Download failed. ..."
    std::string transferLine;  // the transfer program's last line before it
    int wholeErases = 0;       // erases of the whole screen so far
    int ymodemPrompts = 0;     // "Press any key when ready for Ymodem download" lines so far
};

// Follows the bytes that went to the caller's terminal.
void followScreen(DoorScreen& screen, std::string_view bytes);

// The row on which qgate-call's first line goes at the end: below the door's
// text and not above the cursor; rows + 1 when that is below the door's screen.
// When the door never placed the cursor: 0, the cursor's own place, at the
// start of a line; -1, the next line, when the cursor stands inside one.
int reportRow(const DoorScreen& screen);

}  // namespace qgate::call
