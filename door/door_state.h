// The run's state, owned by doorMain for the whole run.
#pragma once

#include <string>

#include "door/config/door_files.h"

namespace qgate {

struct DoorState {
    DoorConfig config;
    DropFileInfo dropFile;
    int colorCycle = 0;  // shared by both attention prompts: the second goes on from the first
    std::string menuReply;
};

}  // namespace qgate
