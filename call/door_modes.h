// The terminal modes a door may leave set on the caller's terminal, and the
// bytes that put them back when the call ends, however it ends. Most are reset
// whether or not the door set them; two need to be known: the alternate screen
// (leaving it when it was never entered moves the cursor) and the kitty
// keyboard flags the door pushed (popping more would pop the caller's own).
#pragma once

#include <string>
#include <string_view>

namespace qgate::call {

struct DoorModes {
    int alternateScreen = 0;  // the private mode that entered it (1049, 1047, 47), or 0
    int kittyPushes = 0;      // pushed and not popped again
    // A control sequence read so far (CSI and its parameters), across reads.
    bool inEscape = false;
    std::string sequence;
};

// Follows the bytes that went to the caller's terminal.
void watchModes(DoorModes& modes, std::string_view bytes);

// Kitty's flags popped, mouse reporting, bracketed paste, focus events and the
// application keys off, the scroll region reset with the cursor kept where it
// stands, the alternate screen left, G0 and G1 back to ASCII with G0 shifted
// in, the attributes reset, the cursor shown and autowrap on.
std::string modeResetBytes(const DoorModes& modes);

}  // namespace qgate::call
