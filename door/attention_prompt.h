// The colour-cycling line that waits for a key between two screens.
#pragma once

#include <string_view>

#include "console/text_console.h"

namespace qgate {

struct AttentionPrompt {
    int row;
    int column;
    std::string_view promptText;
    PrintEnd textEnd;
};

// 17 blanks and a 45-character invitation: too long for row 17 from column 40,
// so it is drawn on row 18 from column 1.
inline constexpr AttentionPrompt afterWelcomePrompt{
    17, 40, "                 Hit any key to continue on to the next screen", PrintEnd::Stay};
inline constexpr AttentionPrompt afterClockPrompt{21, 4, "                Press any key to see newuser statistics",
                                                  PrintEnd::NextZone};

static_assert(afterWelcomePrompt.promptText.size() == 62);
static_assert(afterClockPrompt.promptText.size() == 55);

// Redraws the prompt in the next colour (1 to 15, never 0) until a key comes.
void runAttentionPrompt(TextConsole& console, const AttentionPrompt& prompt, int& colorCycle);

}  // namespace qgate
