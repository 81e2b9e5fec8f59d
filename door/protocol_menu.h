#pragma once

#include <string>

#include "console/text_console.h"
#include "door/config/door_files.h"

namespace qgate {

// Asks for a protocol and runs at most one transfer; returns on a reply that
// does not bring the menu back, with the screen cleared.
void runProtocolMenu(TextConsole& console, const DoorConfig& config, const DropFileInfo& dropFile,
                     std::string& menuReply);

// Replies that clear the screen and ask again, compared in this order.
bool bringsMenuBack(const std::string& reply);
std::string upperCaseAscii(std::string text);

}  // namespace qgate
