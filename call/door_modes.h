// The terminal modes a door may leave set on the caller's terminal, and the
// bytes that put them back when the call ends, however it ends. Most are reset
// whether or not the door set them; some need to be known: the alternate
// screen (leaving it when it was never entered moves the cursor), the kitty
// keyboard flags the door pushed (popping more would pop the caller's own),
// origin mode (leaving it homes the cursor), the left and right margins (their
// reset is also the old cursor save of terminals without them), and the
// cursor's shape and the colours (their resets are not known to every
// terminal, only to those that took the door's setting).
#pragma once

#include <string>
#include <string_view>

namespace qgate::call {

struct DoorModes {
    int alternateScreen = 0;        // the private mode that entered it (1049, 1047, 47), or 0
    int kittyPushes = 0;            // pushed and not popped again
    bool originMode = false;        // DECOM
    bool leftRightMargins = false;  // DECLRMM, and with it the margins DECSLRM set
    bool cursorShape = false;       // DECSCUSR
    bool modifiedKeys = false;      // xterm's modifyOtherKeys
    bool palette = false;           // OSC 4
    bool foreground = false;        // OSC 10
    bool background = false;        // OSC 11
    bool cursorColour = false;      // OSC 12
    // A control sequence read so far (CSI and its parameters, or OSC and its
    // number), across reads.
    bool inEscape = false;
    std::string sequence;
};

// Follows the bytes that went to the caller's terminal.
void watchModes(DoorModes& modes, std::string_view bytes);

// Kitty's flags popped, mouse reporting, bracketed paste, focus events, the
// application keys, the reverse screen, synchronized output, new line mode
// and xterm's modified keys off, the scroll region and the left
// and right margins reset with the cursor kept where it stands, the alternate
// screen left, origin mode off (the cursor then goes to the last row), G0 and
// G1 back to ASCII with G0 shifted in, the attributes reset, the cursor shown
// in its own shape and colour, autowrap on, the colours the door changed reset.
std::string modeResetBytes(const DoorModes& modes);

}  // namespace qgate::call
