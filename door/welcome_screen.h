#pragma once

#include "console/text_console.h"

namespace qgate {

// The first screen: what the door is for and which protocols it offers.
void showWelcomeScreen(TextConsole& console);

}  // namespace qgate
