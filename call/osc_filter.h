// Keeps off the caller's own terminal the commands a door has no business
// sending there, those that act outside the door's screen:
// - every operating system command (OSC) but the colour changes (OSC 4, 10,
//   11, 12, and their resets 104, 110, 111, 112, which the call's end undoes):
//   the clipboard (52), the title and icon (0, 1, 2), hyperlinks (8),
//   notifications (9, 777), iTerm2's commands (1337), fonts, the working
//   directory, and any other, its number read whole, leading zeros and all;
// - every other string command: DCS (a terminal's own keys, passthrough to an
//   outer terminal), APC (kitty's graphics), PM and SOS;
// - the window operations (CSI ... t) but the reports of its size and state
//   (11, 13, 14, 15, 16, 18, 19): no resize, move, iconify, title stack, nor a
//   report of the title;
// - media copy (CSI ... i): nothing goes to the caller's printer;
// in their 7-bit forms (ESC ]) and as the C1 controls written in UTF-8.
// Every other byte passes as it came. The door's output comes in reads of any
// size, so a command may be split across them: the start of one is held until
// it is known, however long that takes, since it shows nothing by itself.
#pragma once

#include <string>
#include <string_view>

namespace qgate::call {

enum class OscState {
    Ground,
    Utf8Lead,        // 0xC2, which may begin a C1 control
    Escape,          // ESC
    Number,          // an OSC's number
    Csi,             // a control sequence, up to its final byte
    CsiDropping,     // one too long to hold: dropped to its final byte
    Dropping,        // a string command, to its end
    DroppingEscape,  // an ESC in it
    Passing,         // a colour command's string, to its end
    PassingEscape,   // an ESC in it
};

struct OscFilter {
    OscState state = OscState::Ground;
    std::string held;           // the bytes not yet known to pass
    std::string parameters;     // a control sequence's parameter bytes
    bool intermediate = false;  // it has an intermediate byte
    unsigned number = 0;        // an OSC's number so far, capped far above any in use
    bool anyDigit = false;
};

// Appends what passes of one read to `out`.
void filterOsc(OscFilter& filter, std::string_view bytes, std::string& out);

}  // namespace qgate::call
