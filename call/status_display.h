// The status line as the call shows it: on which row it stands (below the
// door's screen when the terminal has a row there, else on the door's last
// row, and nowhere once a window that had that row has lost it), whether it is
// drawn, and the message it holds until when. The bytes come back for the
// caller to send; the terminal's size is passed in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "call/user_terminal.h"

namespace qgate::call {

using StatusClock = std::chrono::steady_clock;

struct StatusDisplay {
    int doorRows = 25;
    bool spareRow = false;  // the terminal had a row below the door's screen when the call began
    bool shown = false;
    int rowDrawn = 0;
    std::string message;
    std::optional<StatusClock::time_point> messageUntil;  // a message stands until then
    StatusClock::time_point nextProgress{};
};

// The display for a call on a terminal of that size.
StatusDisplay startStatus(TerminalSize size);

// The row the line goes on now, or 0 when there is none.
int currentStatusRow(const StatusDisplay& status, TerminalSize size);

// The bytes that show the text on the current row (and blank the row it stood
// on when that has changed).
std::string showStatusLine(StatusDisplay& status, std::string_view text, TerminalSize size);

// The bytes that blank the line where it is drawn; none when it is not, or
// when the window has lost that row.
std::string clearStatusLine(StatusDisplay& status, TerminalSize size);

}  // namespace qgate::call
