// Drops the operating system commands that a door has no business sending to
// the caller's own terminal: OSC 52 (writes the caller's clipboard) and OSC 0,
// 1 and 2 (set the window's title and icon). Every other byte passes as it
// came. The door's output comes in reads of any size, so a command may be
// split across them.
#pragma once

#include <string>
#include <string_view>

namespace qgate::call {

enum class OscState { Ground, Escape, Number, Dropping, DroppingEscape };

struct OscFilter {
    OscState state = OscState::Ground;
    std::string held;  // ESC, ESC ] and digits: not yet known to be dropped
    int number = 0;
    int digits = 0;
};

// Appends what passes of one read to `out`.
void filterOsc(OscFilter& filter, std::string_view bytes, std::string& out);

// What is held, once nothing more has come: a lone ESC, or the start of an
// OSC that is not dropped.
std::string releaseHeldOsc(OscFilter& filter);

}  // namespace qgate::call
