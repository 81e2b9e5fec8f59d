#pragma once

#include "console/text_console.h"

namespace qgate {

// The banner and today's date and time in a box; waits five seconds or for a key.
void showClockScreen(TextConsole& console);

}  // namespace qgate
