#pragma once

#include "console/text_console.h"
#include "door/config/door_files.h"

namespace qgate {

// What the BBS told the door about the caller, in a box under the banner.
void showCallerScreen(TextConsole& console, const DoorConfig& config, const DropFileInfo& dropFile);

}  // namespace qgate
