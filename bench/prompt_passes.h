// Passes of an attention prompt as the caller sees them: each time the whole prompt line
// shows in one new colour, whatever bytes brought it. Colours the cycle skipped between two
// passes seen are counted as dropped.
#pragma once

#include <string_view>

#include "bench/terminal_screen.h"

namespace qgate::bench {

struct PromptPasses {
    int row = 18;
    std::string_view text;
    int lastColour = -1;  // PC colour number of the last pass seen
    long passes = 0;
    long dropped = 0;
};

// Looks at the prompt's row after a read.
void notePass(PromptPasses& passes, const TerminalScreen& screen);

}  // namespace qgate::bench
